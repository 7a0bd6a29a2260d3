#pragma once
// A first-in first-out line of images in a fixed ring of slots, for the
// frame queue; each image carries the moment it was put in. Unlike a deque
// it never allocates while it stays within its slots, so a steady frame flow
// costs no memory management; a push beyond them (the wake-up image on a
// full queue) doubles the ring once.
//
// Not thread-safe: the frame queue's mutex guards it.

#include "capture/rgbaImage.h"

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

class imageRing {
public:
    using clock = std::chrono::steady_clock;

    explicit imageRing(std::size_t slotCount)
        : slots_(slotCount == 0 ? 1 : slotCount), stamps_(slots_.size()) {}

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    rgbaImage& front() { return slots_[head_]; }
    clock::time_point frontStamp() const { return stamps_[head_]; }

    // The front slot is left empty (its image released): callers that want
    // the buffer move or swap it out first.
    void pop_front() {
        slots_[head_] = rgbaImage();
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    void push_back(rgbaImage&& image, clock::time_point stamp = {}) {
        if (count_ == slots_.size())
            grow();
        const std::size_t slot = (head_ + count_) % slots_.size();
        slots_[slot] = std::move(image);
        stamps_[slot] = stamp;
        ++count_;
    }
    void clear() {
        while (!empty())
            pop_front();
    }

private:
    void grow() {
        std::vector<rgbaImage> larger(2 * slots_.size());
        std::vector<clock::time_point> largerStamps(larger.size());
        for (std::size_t i = 0; i < count_; ++i) {
            larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
            largerStamps[i] = stamps_[(head_ + i) % slots_.size()];
        }
        slots_.swap(larger);
        stamps_.swap(largerStamps);
        head_ = 0;
    }

    std::vector<rgbaImage> slots_;
    std::vector<clock::time_point> stamps_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};
