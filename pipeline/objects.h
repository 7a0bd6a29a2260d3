#pragma once
// Object segmentation: the 8-connected components of the foreground mask,
// the five largest of them described as object records, largest first.

// Consumes foregroundMask, fills objectRecords from record 0 upward (records
// this frame does not fill keep their contents) and leaves componentList
// empty. Among components of equal size the one found later by the seed scan
// (further right, or further down in the same seed column) comes first.
void findObjects();

// Readies the memory findObjects works in for a mask of up to `cells`
// cells (the fill's buffers, storage for components of the largest size),
// so the first frames, all foreground until the background is learnt, do
// not wait for fresh pages. Changes nothing findObjects computes.
void reserveObjectMemory(int cells);
