/*
 * Replaces the program's global operator new and delete: each form of new, scalar, array, nothrow
 * and aligned, passes through one counting function, which adds one to a shared atomic while the
 * flag is set and then takes memory from malloc or aligned_alloc. Every delete just calls free.
 * start clears the count before turning counting on, and stop turns it off before reading, so the
 * result holds only the calls in between. Calls are counted, not bytes, and deletes are not
 * counted.
 */
#pragma once
// Counts the program's calls of the global operator new while counting is
// on, on every thread. Include it in exactly one file of a test program: it
// replaces the global allocation functions of that program.
//
//   testSupport::allocationCount.counting = true;  ... work ...  = false;
//   EXPECT_EQ(testSupport::allocationCount.calls.load(), 0u);

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace testSupport {

struct allocationCounter {
    std::atomic<bool> counting{false};
    std::atomic<unsigned long long> calls{0};
    void start() {
        // Cleared first, so no call before start is counted.
        calls = 0;
        counting = true;
    }
    unsigned long long stop() {
        counting = false;
        return calls.load();
    }
};

inline allocationCounter allocationCount;

inline void* countedAllocation(std::size_t size) {
    // Relaxed ordering is enough: fetch_add never loses an increment from any thread.
    if (allocationCount.counting.load(std::memory_order_relaxed))
        allocationCount.calls.fetch_add(1, std::memory_order_relaxed);
    // A zero size is asked as 1, so a null from malloc(0) is not mistaken for failure.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

inline void* countedAlignedAllocation(std::size_t size, std::align_val_t alignment) {
    if (allocationCount.counting.load(std::memory_order_relaxed))
        allocationCount.calls.fetch_add(1, std::memory_order_relaxed);
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment: size 10, alignment 64 gives (10 + 63) /
    // 64 × 64 = 64; size 0 gives 0, which the next line replaces by the alignment.
    const std::size_t rounded = (size + align - 1) / align * align; // aligned_alloc wants a multiple
    if (void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return memory;
    throw std::bad_alloc();
}

} // namespace testSupport

void* operator new(std::size_t size) { return testSupport::countedAllocation(size); }
void* operator new[](std::size_t size) { return testSupport::countedAllocation(size); }
// Counted like the throwing form; a bad_alloc becomes nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return testSupport::countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
// Forwards to the scalar nothrow form, so each call is counted once.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// free releases memory from both malloc and aligned_alloc, so every delete form, sized or aligned,
// ends the same way and ignores its extra arguments.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return testSupport::countedAlignedAllocation(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return testSupport::countedAlignedAllocation(size, alignment);
}
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
