#pragma once
// Background subtraction: every second pixel in each direction is scored
// against its cell of the model grid; a score below 0.6 (a colour that fits
// no background mode and is no shadow) marks the cell's mask pixel as
// foreground. On every fifth counted frame the cells learn from the frame.

#include "toolkit/QMXrgbImage.h"

// Scores grid columns 0 to gridWidth-1 and rows 0 to gridHeight-2 and
// writes foregroundMask, row by row from the top, so that the model view,
// drawn at pixel (gridWidth + i, j), never covers a pixel still to be
// sampled (row 2 j' for a later row j'). When several threads share the
// sweep, the view is drawn after it.
void subtractBackground(QMXrgbImage& frame);

// The same in two halves, for a driver that sends the frame's message in
// between, so that the learning (every fifth frame, the costly part) does
// not delay it: scoreBackground scores the frame and writes the mask, and on
// a learning frame keeps each cell's colour; learnFromScoredFrame then lets
// the models learn from it, exactly as subtractBackground would have. A
// scoreBackground while that learning is still due runs it first;
// forgetScoredFrame drops it (the grid is rebuilt).
void scoreBackground(QMXrgbImage& frame);
void learnFromScoredFrame();
void forgetScoredFrame();

// Threads that share the grid sweep (1 to maxBackgroundThreads; the calling
// thread is one of them). The result is the same for any number. Starts from
// $VORN_BACKGROUND_THREADS, else 2 on a machine with two cores or more and 1
// on one with a single core: a helper saves time only while a core is free,
// and it adds a little processor time per frame.
inline constexpr int maxBackgroundThreads = 16;
void setBackgroundThreads(int count);
int backgroundThreads();

// The threads for frames from a source, set when it is opened:
// $VORN_BACKGROUND_THREADS when it names a count, else one for a live source
// and the machine's default for the others. A live source's frames come at
// its own rate and one thread finishes a frame long before the next; a
// helper would only add processor time (about 5 % of the process at 30 fps).
void chooseBackgroundThreads(bool liveSource);
