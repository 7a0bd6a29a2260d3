#pragma once
// The threads that sweep the model grid: the caller alone, or the caller and
// helpers (sweepWorkers), as many as setBackgroundThreads says. A sweep is cut
// into bands of gridBandRows rows, each band one chunk.

#include "pipeline/sweepWorkers.h"

// A band of whole grid rows: enough work to make claiming it cheap, small
// enough to even out the threads (with bands of 16 rows the caller often
// waited for a helper's last band, which cost about 15 % more processor time
// than bands of 8); threads write different rows of the mask.
inline constexpr int gridBandRows = 8;

// Bands in the rows 0 up to rows of a grid part width cells wide.
inline int gridBandsOf(int width, int rows) { return width > 0 ? (rows + gridBandRows - 1) / gridBandRows : 0; }

// Runs job on chunks 0 to chunks - 1 on the sweep's threads; returns when all
// are done.
void runOnSweepThreads(int chunks, sweepWorkers::chunkJob job, void* context);
