#pragma once
// Raw storage for an array of many megabytes that is swept every frame (the
// model grid), aligned to 2 MB: where the system backs large blocks with
// huge pages by itself (transparent huge pages "always"), the block lies in
// whole ones and a sweep misses the address translation a few times instead
// of once per 4 KB page. It does not ask for them (MADV_HUGEPAGE): measured
// on the development machine, a virtual one, the kernel then spent 0.1 to
// 0.5 s of system time at every start finding and clearing them, against
// about 2 % saved on a frame.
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
