#include "toolkit/largeBlock.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

largeBlock::largeBlock(std::size_t bytes) {
    // aligned_alloc wants a whole number of alignments.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (rounded == 0 || rounded < bytes)
        return;
    data_ = std::aligned_alloc(alignment, rounded);
    if (data_ == nullptr)
        return;
    size_ = rounded;
#if defined(MADV_HUGEPAGE)
    // Advice only: a kernel without huge pages leaves the block as it is.
    (void)::madvise(data_, size_, MADV_HUGEPAGE);
#endif
}

largeBlock::~largeBlock() {
    std::free(data_);
}
