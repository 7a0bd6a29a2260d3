#include "runner/runMeters.h"

namespace {
// An hour at 30 fps; a longer run grows the lists now and then.
constexpr std::size_t reservedSamples = 30 * 3600;
} // namespace

runMeters::runMeters(bool sampleLatency) : sampleLatency_(sampleLatency) {
    if (sampleLatency_) {
        latencies_.reserve(reservedSamples);
        sinceQueued_.reserve(reservedSamples);
    }
}

void runMeters::frameStarted(clock::time_point queued, clock::time_point leftQueue) {
    frameQueued_ = queued;
    frameLeftQueue_ = leftQueue;
}

void runMeters::messageSent(std::string_view, const sendResult& result) {
    if (!result.ok)
        return; // the channel ends the process
    ++(result.dropped ? lost_ : sent_);
    // A lost message was still handed over at this moment: it is sampled too.
    if (frameLeftQueue_ && sampleLatency_) {
        const clock::time_point sent = clock::now();
        latencies_.push_back(std::chrono::duration<double, std::milli>(sent - *frameLeftQueue_).count());
        sinceQueued_.push_back(std::chrono::duration<double, std::milli>(sent - frameQueued_).count());
        frameLeftQueue_.reset(); // one sample per frame: its first message
    }
}
