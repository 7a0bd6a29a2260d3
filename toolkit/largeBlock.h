#pragma once
// Raw storage for an array of many megabytes that is swept every frame (the
// model grid): aligned to 2 MB and, on Linux, offered to the kernel for huge
// pages, so that a sweep costs a few address-translation misses instead of
// one per 4 KB page. Where huge pages are off the block is ordinary memory.
//
//   largeBlock block(bytes);            // uninitialised, or data() == nullptr
//   auto* cells = static_cast<T*>(block.data());

#include <cstddef>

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

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};
