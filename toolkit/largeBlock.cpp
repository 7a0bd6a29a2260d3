#include "toolkit/largeBlock.h"

#include <cstdlib>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
// A 2 MB block is order 9 of 4 KB pages.
constexpr int hugeOrder = 9;
} // namespace

std::size_t largeBlock::freeHugeBlocks(std::istream& buddyInfo) {
    std::size_t blocks = 0;
    std::string line;
    while (std::getline(buddyInfo, line)) {
        // "Node 0, zone   Normal   4917   9059 ..."
        std::istringstream fields(line);
        std::string node, nodeNumber, zone, zoneName;
        if (!(fields >> node >> nodeNumber >> zone >> zoneName) || node != "Node" || zone != "zone")
            continue;
        std::size_t count = 0;
        for (int order = 0; fields >> count; ++order)
            if (order >= hugeOrder && order - hugeOrder < 32)
                blocks += count << (order - hugeOrder);
    }
    return blocks;
}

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
    std::ifstream buddyInfo("/proc/buddyinfo");
    // Advice only: a kernel with huge pages off leaves the block as it is.
    if (freeHugeBlocks(buddyInfo) >= size_ / alignment)
        (void)::madvise(data_, size_, MADV_HUGEPAGE);
#endif
}

largeBlock::~largeBlock() {
    std::free(data_);
}
