#include "runner/frameLoop.h"

#include <condition_variable>
#include <mutex>

#include "capture/imageSource.h"
#include "capture/latestFramePump.h"
#include "runner/runReport.h"
#include "toolkit/stopSignals.h"

namespace {

using steadyClock = std::chrono::steady_clock;

// A source that has delivered nothing for this long is taken as gone.
constexpr auto stallLimit = std::chrono::seconds(10);
// How often the loop looks at the stop request while it waits for a frame.
constexpr auto pollInterval = std::chrono::milliseconds(50);

// The pump's notify hook wakes the loop and notes when each frame left the
// queue (the pump stores it and notifies right after taking it).
class frameSignal {
public:
    void notify(unsigned long long framesStored) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
            if (framesStored != lastStored_) {
                lastStored_ = framesStored;
                stamp_ = steadyClock::now();
            }
        }
        wake_.notify_one();
    }
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, limit, [this] { return signalled_; });
        signalled_ = false;
    }
    steadyClock::time_point stamp() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stamp_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool signalled_ = false;
    unsigned long long lastStored_ = 0;
    steadyClock::time_point stamp_ = steadyClock::now();
};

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
void takeFrames(latestFramePump& pump, frameSignal& signal, const imageSource& source,
                std::optional<std::uint64_t> frameLimit, const stopSignals& stop,
                const frameLoopSteps& steps, progressReporter& progress, frameLoopEnd& end) {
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
        // Read the stamp before taking: the pump stores the next frame only
        // after this one is taken (every-frame mode), so it belongs to it.
        const steadyClock::time_point leftQueue = signal.stamp();
        bool got = pump.takeLatest(frame);
        if (!got && pump.streamEnded())
            got = pump.takeLatest(frame); // the last frame may land just before the end
        if (got) {
            lastFrame = steadyClock::now();
            if (frame.empty())
                continue;
            if (steps.applyPendingCommands)
                steps.applyPendingCommands();
            end.failure = steps.processFrame(frame, leftQueue, lastFrame);
            progress.frameDone(++end.processed);
            continue;
        }
        if (pump.streamEnded())
            return;
        if (steadyClock::now() - lastFrame > stallLimit) {
            end.failure = stallText(source);
            return;
        }
        signal.wait(pollInterval);
    }
}

} // namespace

std::optional<frameLoopEnd> runFrameLoop(imageSource& source, std::optional<std::uint64_t> frameLimit,
                                         const stopSignals& stop, const frameLoopSteps& steps,
                                         std::ostream& progressOut) {
    frameQueue queue;
    latestFramePump pump(queue);
    frameSignal signal;
    pump.setNotify([&signal, &pump] { signal.notify(pump.framesStored()); });
    pump.setKeepEveryFrame(!source.isLive());
    pump.setKeepsTakenFrame(false); // frames come over by exchange; nobody copies them again
    if (!queue.connectToSource(source))
        return std::nullopt;

    progressReporter progress(progressOut, progressTotal(source, frameLimit));
    frameLoopEnd end;
    end.knownFrames = source.knownFrameCount();
    end.live = source.isLive();
    pump.Run();
    takeFrames(pump, signal, source, frameLimit, stop, steps, progress, end);

    end.streamEnded = pump.streamEnded();
    pump.KillThread();
    end.state = queue.state();
    end.endMessage = queue.endMessage();
    end.dropped = pump.framesOverwritten() + queue.framesDropped();
    end.description = source.description();
    end.meanFps = progress.meanFps();
    queue.disconnect();
    source.close();
    return end;
}
