#pragma once
// Raw storage for an array of many megabytes that is swept every frame (the
// model grid), aligned to 2 MB and, on Linux, offered to the kernel for huge
// pages (MADV_HUGEPAGE) when it has enough 2 MB blocks free for it.
//
// Why huge pages: on a virtual machine whose host maps the guest's memory
// page by page, the first touch of every 4 KB page is a costly fault: the
// 36 MB grid took about 95 ms of processor time to build in 4 KB pages and
// 3 to 6 ms in 2 MB ones, a sixth of a 300-frame file run. A sweep also
// misses the address translation a few times instead of once per page.
// Why only when free: without free 2 MB blocks the kernel compacts memory
// to make them at the first touch; on another machine that cost 0.1 to
// 0.5 s at every start.
//
//   largeBlock block(bytes);            // uninitialised, or data() == nullptr
//   auto* cells = static_cast<T*>(block.data());

#include <cstddef>
#include <iosfwd>

class largeBlock {
public:
    explicit largeBlock(std::size_t bytes);
    ~largeBlock();
    largeBlock(const largeBlock&) = delete;
    largeBlock& operator=(const largeBlock&) = delete;

    // Null when the allocation failed.
    void* data() const { return data_; }
    std::size_t size() const { return size_; }

    // The alignment of every block: one huge page on x86-64 Linux.
    static constexpr std::size_t alignment = std::size_t{2} << 20;

    // Free blocks of `alignment` bytes in a text laid out as
    // /proc/buddyinfo (per zone, the free blocks of 4 KB << order, order 0
    // first); 0 for a text it cannot read.
    static std::size_t freeHugeBlocks(std::istream& buddyInfo);

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};
