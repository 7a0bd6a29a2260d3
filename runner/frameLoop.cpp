#include "runner/frameLoop.h"

#include "capture/imageSource.h"
#include "runner/runReport.h"
#include "toolkit/stopSignals.h"

namespace {

using steadyClock = std::chrono::steady_clock;

// A source that has delivered nothing for this long is taken as gone.
constexpr auto stallLimit = std::chrono::seconds(10);
// How often the loop looks at the stop request and the operator's commands
// while it waits for a frame.
constexpr auto pollInterval = std::chrono::milliseconds(50);
// Files wait for room, so the source reads ahead by this many frames; a
// live source's queue keeps only the newest frame.
constexpr std::size_t readAhead = 2;

long long progressTotal(const imageSource& source, std::optional<std::uint64_t> frameLimit) {
    long long total = source.knownFrameCount();
    if (frameLimit && (total < 0 || static_cast<unsigned long long>(total) > *frameLimit))
        total = static_cast<long long>(*frameLimit);
    return total;
}

std::string stallText(const imageSource& source) {
    return "no frame from " + source.description() + " for " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stallLimit).count()) + " s";
}

// Takes frames until the run ends; fills the loop's part of `end`.
void takeFrames(frameQueue& queue, const imageSource& source, std::optional<std::uint64_t> frameLimit,
                const stopSignals& stop, const frameLoopSteps& steps, progressReporter& progress,
                frameLoopEnd& end) {
    rgbaImage frame;
    steadyClock::time_point lastFrame = steadyClock::now();
    while (end.failure.empty()) {
        if (stop.requested()) {
            end.interrupted = true;
            return;
        }
        if (steps.betweenFrames && !steps.betweenFrames()) {
            end.stoppedByOperator = true;
            return;
        }
        if (frameLimit && end.processed >= *frameLimit)
            return;
        steadyClock::time_point queued;
        if (queue.popFront(frame, pollInterval, &queued)) {
            lastFrame = steadyClock::now();
            if (frame.empty())
                continue;
            if (steps.applyPendingCommands)
                steps.applyPendingCommands();
            end.failure = steps.processFrame(frame, queued, lastFrame);
            progress.frameDone(++end.processed);
            continue;
        }
        if (queue.atEnd())
            return;
        if (steadyClock::now() - lastFrame > stallLimit) {
            end.failure = stallText(source);
            return;
        }
    }
}

} // namespace

std::optional<frameLoopEnd> runFrameLoop(imageSource& source, std::optional<std::uint64_t> frameLimit,
                                         const stopSignals& stop, const frameLoopSteps& steps,
                                         std::ostream& progressOut) {
    frameQueue queue(source.isLive() ? 1 : readAhead);
    if (!queue.connectToSource(source))
        return std::nullopt;

    progressReporter progress(progressOut, progressTotal(source, frameLimit));
    frameLoopEnd end;
    end.knownFrames = source.knownFrameCount();
    end.live = source.isLive();
    // A source that will not start delivers nothing: its bus error or the
    // stall check ends the run.
    source.setOn(true);
    takeFrames(queue, source, frameLimit, stop, steps, progress, end);

    // Also when the run stopped at its frame limit just as the stream ran out.
    end.streamEnded = queue.atEnd();
    end.state = queue.state();
    end.endMessage = queue.endMessage();
    end.dropped = queue.framesDropped();
    end.description = source.description();
    end.meanFps = progress.meanFps();
    queue.disconnect();
    source.close();
    return end;
}
