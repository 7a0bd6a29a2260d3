#pragma once
// A first-in first-out line of images in a fixed ring of slots, for the
// frame queue. Unlike a deque it never allocates while it stays within its
// slots, so a steady frame flow costs no memory management; a push beyond
// them (the wake-up image on a full queue) doubles the ring once.
//
// Not thread-safe: the frame queue's mutex guards it.

#include "capture/rgbaImage.h"

#include <cstddef>
#include <utility>
#include <vector>

class imageRing {
public:
    explicit imageRing(std::size_t slotCount) : slots_(slotCount == 0 ? 1 : slotCount) {}

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    rgbaImage& front() { return slots_[head_]; }

    // The front slot is left empty (its image released): callers that want
    // the buffer move or swap it out first.
    void pop_front() {
        slots_[head_] = rgbaImage();
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    void push_back(rgbaImage&& image) {
        if (count_ == slots_.size())
            grow();
        slots_[(head_ + count_) % slots_.size()] = std::move(image);
        ++count_;
    }
    void clear() {
        while (!empty())
            pop_front();
    }

private:
    void grow() {
        std::vector<rgbaImage> larger(2 * slots_.size());
        for (std::size_t i = 0; i < count_; ++i)
            larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_.swap(larger);
        head_ = 0;
    }

    std::vector<rgbaImage> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};
