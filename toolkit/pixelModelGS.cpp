// The background model: construction, copies, access and classification.
// The learning half is in pixelModelLearning.cpp.

#include "toolkit/pixelModelGS.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "toolkit/fatalError.h"
#include "toolkit/pixelModelLayout.h"

using pixelModelDetail::nonNegative;

pixelModelGS::heapLayout pixelModelGS::heapView() const {
    const std::size_t d = nonNegative(channels_);
    const std::size_t k = nonNegative(maxModes_);
    std::byte* base = heap_.get();
    heapLayout at;
    at.D = static_cast<int>(d);
    at.stride = static_cast<int>(d + 1);
    at.modes = reinterpret_cast<float*>(base);
    at.weightArray = at.modes + k * (d + 1);
    at.ratioArray = at.weightArray + k;
    at.sampleArray = at.ratioArray + k;
    at.matchCountArray = reinterpret_cast<std::uint32_t*>(at.sampleArray + d);
    at.orderArray = reinterpret_cast<std::int32_t*>(at.matchCountArray + k);
    return at;
}

// Four cache lines per model; the grid sweep relies on the first two holding
// the counters, the ranking, the sample and mode 0.
static_assert(sizeof(pixelModelGS) == 256, "pixelModelGS grew beyond four cache lines");

// ---- construction, copy, assignment ---------------------------------------

pixelModelGS::pixelModelGS(int channels, int maxModes, float matchDeviations, float rate, float backgroundWeight,
                           float initialDeviation, float minBrightness)
    : matchDeviations_(matchDeviations), rate_(rate), minRate_(rate), newDeviation_(initialDeviation),
      backgroundWeight_(backgroundWeight), minBrightness_(minBrightness), initialDeviation_(initialDeviation),
      channels_(channels), maxModes_(maxModes) {
    allocate();
}

// Gives the model zeroed arrays for its channels_ and maxModes_ (inside the
// object when they fit) and the identity ranking.
void pixelModelGS::allocate() {
    static_assert(offsetof(pixelModelGS, modes_) + sizeof(modeRecord) <= 128, "mode 0 left line 1");
    heap_.reset();
    for (int r = 0; r < inlineModes; ++r)
        order_[r] = static_cast<std::int8_t>(r);
    std::memset(sample_, 0, sizeof sample_);
    std::memset(modes_, 0, sizeof modes_);
    if (channels_ == inlineChannels && maxModes_ >= 0 && maxModes_ <= inlineModes)
        return;
    const std::size_t words = heapLayout::words(channels_, maxModes_);
    heap_ = std::make_unique<std::byte[]>((words > 0 ? words : 1) * 4); // zero-filled
    const heapLayout at = heapView();
    for (int r = 0; r < maxModes_; ++r)
        at.order()[r] = r;
}

pixelModelGS::pixelModelGS(const pixelModelGS& source)
    : matchDeviations_(source.matchDeviations_), rate_(source.rate_), minRate_(source.minRate_),
      newDeviation_(source.newDeviation_), backgroundWeight_(source.backgroundWeight_),
      minBrightness_(source.minBrightness_), initialDeviation_(source.initialDeviation_), channels_(source.channels_),
      maxModes_(source.maxModes_) {
    allocate();
    *this = source;
}

pixelModelGS::~pixelModelGS() = default;

pixelModelGS& pixelModelGS::operator=(const pixelModelGS& source) {
    if (this == &source)
        return *this;
    if (maxModes_ != 0 && channels_ != 0) {
        if (source.maxModes_ != maxModes_ || source.channels_ != channels_) {
            fatalExit(std::cerr, "pixelModelGS::operator= Size mismatch!");
        }
    } else if (source.maxModes_ != maxModes_ || source.channels_ != channels_) {
        channels_ = source.channels_;
        maxModes_ = source.maxModes_;
        allocate();
    }

    modeCount_ = source.modeCount_;
    backgroundModes_ = source.backgroundModes_;
    matchedPosition_ = source.matchedPosition_;
    lastShadow_ = source.lastShadow_;
    learning_ = source.learning_;
    matchDeviations_ = source.matchDeviations_;
    minBrightness_ = source.minBrightness_;
    rate_ = source.rate_;
    learnCount_ = source.learnCount_;
    updateCount_ = source.updateCount_;
    newDeviation_ = source.newDeviation_;
    backgroundWeight_ = source.backgroundWeight_;
    minRate_ = source.minRate_;
    initialDeviation_ = source.initialDeviation_;

    // Same sizes now, so both models keep their arrays in the same place.
    std::memcpy(order_, source.order_, sizeof order_);
    std::memcpy(sample_, source.sample_, sizeof sample_);
    std::memcpy(modes_, source.modes_, sizeof modes_);
    if (heap_)
        std::memcpy(heap_.get(), source.heap_.get(), heapLayout::words(channels_, maxModes_) * 4);
    return *this;
}

// ---- accessors ----------------------------------------------------------------

float pixelModelGS::weight(int k) const { return heap_ ? heapView().weight(k) : modes_[k].weight; }

float pixelModelGS::mean(int k, int j) const { return heap_ ? heapView().mean(k)[j] : modes_[k].mean[j]; }

float pixelModelGS::deviation(int k) const { return heap_ ? heapView().deviation(k) : modes_[k].deviation; }

float pixelModelGS::ratio(int k) const { return heap_ ? heapView().ratio(k) : modes_[k].ratio; }

float pixelModelGS::sample(int j) const { return heap_ ? heapView().sample()[j] : sample_[j]; }

int pixelModelGS::order(int r) const { return heap_ ? heapView().order()[r] : order_[r]; }

std::uint32_t pixelModelGS::matchCount(int k) const { return heap_ ? heapView().matchCount(k) : modes_[k].matchCount; }

// ---- classification -----------------------------------------------------------

float pixelModelGS::classifyFully(const float* sample) {
    if (!heap_)
        return classify(inlineLayout(this), sample);
    return classify(heapView(), sample);
}

template <class Layout> MODEL_INLINE void pixelModelGS::setSample(const Layout& at, const float* sample) {
    eachChannel(at, [&](int j) { at.sample()[j] = sample[j]; });
}

template <class Layout> MODEL_INLINE float pixelModelGS::classify(const Layout& at, const float* sample) {
    lastShadow_ = 0;
    setSample(at, sample);
    const double lambda = matchDeviations_;
    const int live = modeCount_;
    for (int r = 0; r < live; ++r) {
        const int k = at.order()[r];
        bool matches;
        if constexpr (Layout::fixedChannels) {
            matches = matchesInline(k);
        } else {
            const float* m = at.mean(k);
            double d2 = 0.0;
            eachChannel(at, [&](int j) {
                const double d = static_cast<double>(at.sample()[j]) - static_cast<double>(m[j]);
                d2 += d * d;
            });
            const double limit = lambda * static_cast<double>(at.deviation(k));
            matches = d2 < limit * limit;
        }
        if (matches) {
            matchedPosition_ = r;
            if (r < backgroundModes_)
                return 1.0f;
            lastShadow_ = static_cast<std::int8_t>(isShadow(at));
            return lastShadow_ ? 0.8f : 0.5f;
        }
    }
    matchedPosition_ = -1;
    lastShadow_ = static_cast<std::int8_t>(isShadow(at));
    return lastShadow_ ? 0.8f : 0.0f;
}

// True when the brightness ratio along the mean is certainly at or above 1,
// or certainly not above a positive minimum, so the test below would fail
// without its square root and divisions. The ratio is dot / meanSquare
// up to a few single-precision roundings (relative 2^-22 at most, with the
// mean's length a normal float); the margin 2^-20 is far beyond them, so the
// shortcut never changes a verdict. Samples brighter than the background
// (half of all noise) and dark objects take it.
MODEL_INLINE bool clearlyNoShadow(double meanSquare, double dot, double lowest) {
    constexpr double margin = 1.0 / 1048576.0; // 2^-20
    if (!(meanSquare >= 1e-30 && meanSquare <= 1e30))
        return false;
    if (dot >= meanSquare * (1.0 + margin))
        return true;
    return lowest >= 1.0 / 1024.0 && dot <= lowest * meanSquare * (1.0 - margin);
}

// A shadow points in almost the direction of a background mean (small
// distance from the line through black and the mean) and is darker than it by
// a ratio within (minBrightness, 1). A black mean gives NaN or infinity here,
// so every comparison fails and it never yields a shadow.
template <class Layout> int pixelModelGS::isShadow(const Layout& at) const {
    const double lambda = matchDeviations_;
    const double lowest = minBrightness_;
    for (int r = 0; r < backgroundModes_; ++r) {
        const int k = at.order()[r];
        const float* m = at.mean(k);
        double meanSquare = 0.0;
        double dot = 0.0;
        double sampleSquare = 0.0;
        eachChannel(at, [&](int j) {
            const double mj = m[j];
            const double sj = at.sample()[j];
            meanSquare += mj * mj;
            dot += sj * mj;
            sampleSquare += sj * sj;
        });
        if (clearlyNoShadow(meanSquare, dot, lowest))
            continue;
        const float length = static_cast<float>(std::sqrt(meanSquare));
        const float along = static_cast<float>(dot / static_cast<double>(length));
        const double across2 = sampleSquare - static_cast<double>(along) * static_cast<double>(along);
        const double brightness = static_cast<double>(along) / static_cast<double>(length);
        const double limit = lambda * static_cast<double>(at.deviation(k));
        if (across2 < limit * limit && lowest < brightness && brightness < 1.0)
            return 1;
    }
    return 0;
}
