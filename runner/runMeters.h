#pragma once
// What a headless run counts while it works: messages sent and lost, and for
// --latency one sample per frame (its first message) of the time from the
// frame leaving the queue, and from its entering it, to the message sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "messaging/datagramTransport.h"

class runMeters {
public:
    using clock = std::chrono::steady_clock;

    // With sampling on, room for a long run's samples is set aside at once
    // (untouched memory until used), so a frame does not grow the lists.
    explicit runMeters(bool sampleLatency);

    // A frame goes into the pipeline / has come out of it.
    void frameStarted(clock::time_point queued, clock::time_point leftQueue);
    void frameFinished() { frameLeftQueue_.reset(); }

    // Every datagram's outcome (the message tee's observer).
    void messageSent(std::string_view text, const sendResult& result);

    std::uint64_t messagesSent() const { return sent_; } // delivered to the transport
    std::uint64_t messagesLost() const { return lost_; } // dropped: no receiver, full queue, network fault
    const std::vector<double>& latenciesMs() const { return latencies_; } // from leaving the queue
    const std::vector<double>& sinceQueuedMs() const { return sinceQueued_; } // from entering it

private:
    bool sampleLatency_;
    std::optional<clock::time_point> frameLeftQueue_; // set while a frame's first message is due
    clock::time_point frameQueued_{};
    std::uint64_t sent_ = 0;
    std::uint64_t lost_ = 0;
    std::vector<double> latencies_;
    std::vector<double> sinceQueued_;
};
