#include "toolkit/largeBlock.h"

#include <cstdlib>

largeBlock::largeBlock(std::size_t bytes) {
    // aligned_alloc wants a whole number of alignments.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (rounded == 0 || rounded < bytes)
        return;
    data_ = std::aligned_alloc(alignment, rounded);
    if (data_ == nullptr)
        return;
    size_ = rounded;
}

largeBlock::~largeBlock() {
    std::free(data_);
}
