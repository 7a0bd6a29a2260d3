/*
 * Keeps a sliding window of (time, running total) notes and reports frames per second between the
 * oldest and newest note kept.
 */
#include "shell/frameCountRate.h"

#include <algorithm>
#include <chrono>

// A window below two is raised to two, the fewest notes a rate can span.
frameCountRate::frameCountRate(int window, rateTimer::clockFunction now)
    : now_(std::move(now)), window_(static_cast<std::size_t>(std::max(window, 2))) {}

double frameCountRate::update(unsigned long long total) {
    if (notes_.size() == window_)
        notes_.erase(notes_.begin());
    notes_.emplace_back(now_(), total);
    const auto& [firstTime, firstCount] = notes_.front();
    const auto& [lastTime, lastCount] = notes_.back();
    const double seconds = std::chrono::duration<double>(lastTime - firstTime).count();
    if (notes_.size() < 2 || seconds <= 0.0 || lastCount < firstCount)
        return -1.0;
    return static_cast<double>(lastCount - firstCount) / seconds;
}

void frameCountRate::reset() {
    notes_.clear();
}
