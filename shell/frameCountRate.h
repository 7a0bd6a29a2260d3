#pragma once
// The rate at which a running count grows: frames per second from the
// number of frames seen so far, over the last `window` notes. Unlike a rate
// of events it stays true when one note covers several frames (a slow
// consumer of a live source) or none (a repeated notice).

#include "capture/rateTimer.h"

#include <cstddef>
#include <utility>
#include <vector>

class frameCountRate {
public:
    explicit frameCountRate(int window = 10, rateTimer::clockFunction now = &rateTimer::clock::now);

    // Notes the total count so far; returns the rate over the notes kept,
    // negative while there is none (fewer than two notes, or no time between).
    double update(unsigned long long total);
    void reset();
    void setClock(rateTimer::clockFunction now) { now_ = std::move(now); }

private:
    rateTimer::clockFunction now_;
    std::size_t window_;
    std::vector<std::pair<rateTimer::clock::time_point, unsigned long long>> notes_; // oldest first
};
