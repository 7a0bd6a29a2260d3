#pragma once
// The headless run's frame loop: the source's streaming thread feeds a
// queue, and this thread takes each frame straight from it, gives it to the
// frame step, and stops at the end of the stream, at the frame limit, at a
// stop signal, at a failure, or when the source stalls. No thread stands in
// between, so a frame waits for one wake-up, not two, on its way in.
//
// Files and image sequences hand over every frame; live sources only the
// newest (the queue keeps one), the others counted as dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "capture/frameQueue.h"
#include "capture/rgbaImage.h"

class imageSource;
class stopSignals;

struct frameLoopSteps {
    using clock = std::chrono::steady_clock;
    // Runs before each input frame is processed: where commands that arrived
    // since the last frame (settings, a new target) take effect.
    std::function<void()> applyPendingCommands;
    // Runs between frames, also while waiting for one; never waits itself
    // (the control socket). Returning false ends the run normally.
    std::function<bool()> betweenFrames;
    // Processes one frame (the loop's own buffer; it may be drawn into).
    // `queued`: when the source put it into the queue; `leftQueue`: when
    // this loop took it out. Returns "" or the reason the run must end with
    // an error.
    std::function<std::string(rgbaImage& frame, clock::time_point queued, clock::time_point leftQueue)>
        processFrame;
};

struct frameLoopEnd {
    std::uint64_t processed = 0;
    bool interrupted = false;   // a stop signal ended it
    bool stoppedByOperator = false; // betweenFrames asked to end it
    bool streamEnded = false;   // the source said it has no more frames
    std::string failure;        // from a frame step, or a stalled source
    streamState state{};        // the queue's last word on the stream
    std::string endMessage;
    unsigned long long dropped = 0; // frames a live source delivered that were never processed
    std::string description;    // the source's own description
    long long knownFrames = -1; // the source's frame count when it opened, -1: not known
    bool live = false;          // the source was live (newest frame only)
    double meanFps = 0.0;
};

// Connects `source`, runs the loop and disconnects and closes the source.
// Nothing when the source cannot be connected.
std::optional<frameLoopEnd> runFrameLoop(imageSource& source, std::optional<std::uint64_t> frameLimit,
                                         const stopSignals& stop, const frameLoopSteps& steps,
                                         std::ostream& progressOut);
