#pragma once
// The two views of a background model's arrays that its kernels are written
// against: inside the object (three channels, five modes at most) or in the
// heap block. Only the model's own sources include this.

#include <cstddef>
#include <cstdint>

#include "toolkit/pixelModelGS.h"

namespace pixelModelDetail {
inline std::size_t nonNegative(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }
} // namespace pixelModelDetail

// The kernels are written once for both layouts; inlining them into the
// public calls lets the compiler keep the layout's pointers in registers.
#if defined(__GNUC__)
#define MODEL_INLINE [[gnu::always_inline]] inline
#else
#define MODEL_INLINE inline
#endif

// The arrays inside the object. The channel count is a compile-time constant
// so the channel loops unroll; each mode keeps its values in one record.
struct pixelModelGS::inlineLayout {
    static constexpr bool fixedChannels = true;
    static constexpr int D = inlineChannels;

    pixelModelGS* model;

    explicit inlineLayout(pixelModelGS* m) : model(m) {}
    int channels() const { return D; }
    std::int8_t* order() const { return model->order_; }
    float& weight(int k) const { return model->modes_[k].weight; }
    float& ratio(int k) const { return model->modes_[k].ratio; }
    std::uint32_t& matchCount(int k) const { return model->modes_[k].matchCount; }
    float* sample() const { return model->sample_; }
    float* mean(int k) const { return model->modes_[k].mean; }
    float& deviation(int k) const { return model->modes_[k].deviation; }
};

// The arrays in the heap block, for any D and K. Block layout (4-byte words):
// K mode records of D + 1 floats, K weights, K ratios, D sample values,
// K match counts, K order entries.
struct pixelModelGS::heapLayout {
    static constexpr bool fixedChannels = false;
    int D;
    int stride;
    std::int32_t* orderArray;
    float* modes;
    float* weightArray;
    float* ratioArray;
    std::uint32_t* matchCountArray;
    float* sampleArray;

    int channels() const { return D; }
    std::int32_t* order() const { return orderArray; }
    float& weight(int k) const { return weightArray[k]; }
    float& ratio(int k) const { return ratioArray[k]; }
    std::uint32_t& matchCount(int k) const { return matchCountArray[k]; }
    float* sample() const { return sampleArray; }
    float* mean(int k) const { return modes + static_cast<std::size_t>(k) * stride; }
    float& deviation(int k) const { return modes[static_cast<std::size_t>(k) * stride + D]; }

    static std::size_t words(int channels, int maxModes) {
        const std::size_t d = pixelModelDetail::nonNegative(channels);
        const std::size_t k = pixelModelDetail::nonNegative(maxModes);
        return k * (d + 1) + 4 * k + d;
    }
};

// Calls f(j) for every channel j in ascending order; spelled out for the
// in-object layout so the three channels need no loop.
template <class Layout, class F> MODEL_INLINE void eachChannel(const Layout& at, F f) {
    if constexpr (Layout::fixedChannels) {
        static_assert(Layout::D == 3, "the in-object layout holds three channels");
        f(0);
        f(1);
        f(2);
    } else {
        for (int j = 0; j < at.channels(); ++j)
            f(j);
    }
}
