#pragma once
// Statistical model of one background pixel: an adaptive mixture of up to K
// colour modes, each with a mean vector over the D channels, one standard
// deviation shared by all channels and a weight.
//
//   probability(sample) classifies a sample and remembers it:
//     1.0 matches a background mode, 0.8 a shadow cast on the background,
//     0.5 matches a mode that is not (yet) background, 0.0 matches nothing.
//   update() folds the sample of the latest probability() call into the model.
//
// Learning runs in two phases: exact running averages while 1 / (counted
// updates) stays at or above the minimum rate, then a fixed rate under which
// only the weights and the ranking of the modes move.
//
// All members are single precision; every sum and product is formed in double
// precision and rounded to float when stored.
//
// Memory: the background stage sweeps a grid of 140000 of these every frame,
// so for the system's sizes (D == 3, K <= 5) every array lives inside the
// object: what a classification needs most (the counters, the ranking, the
// sample and a copy of the leading mode) fills the object's first cache line,
// and a learning step of a model with one mode touches only the second one
// besides. Other sizes keep their arrays in one heap block owned by the model.
// Copies are always deep; assignment between models of the same size reuses
// storage.
//
// There is no default constructor; build a grid with the constructor
// arguments, e.g. std::vector<pixelModelGS>(n, pixelModelGS(3, 5, ...)) or by
// placement construction, and reset cells by assigning an empty model.

#include <cstddef>
#include <cstdint>
#include <memory>

class alignas(64) pixelModelGS {
public:
    pixelModelGS(int channels, int maxModes, float matchDeviations, float rate, float backgroundWeight,
                 float initialDeviation, float minBrightness);
    pixelModelGS(const pixelModelGS& source);
    ~pixelModelGS();

    // Deep copy of every member and of all K mode slots. Does nothing on
    // itself. A model that has storage (channels and maxModes both non-zero)
    // only accepts a source of the same size: otherwise the process ends with
    // "pixelModelGS::operator= Size mismatch!" on stderr and exit status 1.
    pixelModelGS& operator=(const pixelModelGS& source);

    // Classifies the D values at sample; returns exactly 1.0f, 0.8f, 0.5f or
    // 0.0f. Remembers the sample and the matched position for update().
    inline float probability(const float* sample);

    // For a caller that has tested the sample against a copy of lead(): what
    // probability(sample) does after a match (the score is 1.0), and the full
    // classification, which it goes on to without one.
    inline void takeLeadMatch(const float* sample);
    float classifyFully(const float* sample);

    // Folds the sample of the latest probability() call into the model.
    void update();

    // ---- state, read-only -------------------------------------------------
    int channels() const { return channels_; }
    int maxModes() const { return maxModes_; }
    int modeCount() const { return modeCount_; }
    int backgroundModes() const { return backgroundModes_; }
    float backgroundWeight() const { return backgroundWeight_; }
    int matchedPosition() const { return matchedPosition_; }
    std::uint32_t learnCount() const { return learnCount_; }
    int updateCount() const { return updateCount_; }
    int learning() const { return learning_; }
    float minBrightness() const { return minBrightness_; }
    int lastShadow() const { return lastShadow_; }
    float rate() const { return rate_; }
    float minRate() const { return minRate_; }
    float matchDeviations() const { return matchDeviations_; }
    float initialDeviation() const { return initialDeviation_; }
    float newDeviation() const { return newDeviation_; }

    // Per mode index k (0 to K-1), channel j (0 to D-1), position r (0 to K-1).
    float weight(int k) const;
    float mean(int k, int j) const;
    float deviation(int k) const;
    float ratio(int k) const;
    float sample(int j) const;
    int order(int r) const;
    std::uint32_t matchCount(int k) const;

    // True when the arrays live inside the object (no heap block).
    bool storedInline() const { return !heap_; }


    // Capacity of the in-object storage.
    static constexpr int inlineChannels = 3;
    static constexpr int inlineModes = 5;

    // The leading mode as a score sees it: the mean and deviation of the mode
    // at position 0 while it is background and the arrays live inside the
    // object, else a deviation of 0, which matches nothing: negative zero
    // when the model has no mode at all (it scores 0.0 whatever the colour,
    // so a sweep need not visit it). A grid may keep copies of these packed
    // apart from the models, so that a frame that only scores reads 16 bytes
    // per cell and visits a model only for a colour its leading mode does
    // not explain.
    struct leadMode {
        float mean[inlineChannels] = {};
        float deviation = 0.0f;
        // d^2 < (matchDeviations * deviation)^2 in double precision: exactly
        // the test probability() makes first.
        inline bool matches(const float* sample, float matchDeviations) const;
    };
    inline leadMode lead() const;

private:
    // Classifies many models at once from their members.
    friend struct pixelModelBatch;
    // Teaches many models at once the common learning step.
    friend struct pixelModelLearningBatch;

    // Updates between two renormalisations of the weights.
    static constexpr std::int32_t renormalisePeriod = 100000;

    // Views of the arrays: the in-object one with the channel count fixed at
    // compile time, and the general one over the heap block. The operations
    // below are written once against either.
    struct inlineLayout;
    struct heapLayout;

    inline bool matchesInline(int k) const;
    template <class Layout> float classify(const Layout& at, const float* sample);
    template <class Layout> void learn(const Layout& at);
    template <class Layout> void learnLeadOfOneOrTwo(const Layout& at, double exact);
    inline double advanceRate();
    template <class Layout> void setSample(const Layout& at, const float* sample);
    template <class Layout> int isShadow(const Layout& at) const;
    template <class Layout> void addMode(const Layout& at);
    template <class Layout> void recountBackground(const Layout& at);
    template <class Layout> void renormalise(const Layout& at);
    template <class Layout> void placeUpward(const Layout& at, int position);

    void allocate();
    heapLayout heapView() const;

    // Line 0: the counters, the ranking and the sample: what every
    // classification and learning step reads or writes besides the modes.
    std::int32_t modeCount_ = 0;
    std::int32_t backgroundModes_ = 0;
    std::int32_t matchedPosition_ = -1;
    std::int8_t lastShadow_ = 0;
    std::int8_t learning_ = 1;
    std::int8_t order_[inlineModes] = {0, 1, 2, 3, 4};
    float matchDeviations_;
    float sample_[inlineChannels] = {};
    std::unique_ptr<std::byte[]> heap_; // only for sizes beyond the in-object capacity

    // Then what a learning step of a single-mode model touches besides: the
    // learning counters and the record of mode 0, so such an update, the
    // common one, stays within the first two lines.
    float rate_;
    float minRate_;
    std::uint32_t learnCount_ = 0;
    std::int32_t updateCount_ = 0;
    float newDeviation_;
    float backgroundWeight_;
    // One record per mode; mode 0's follows the counters.
    struct modeRecord {
        float mean[inlineChannels];
        float deviation;
        float weight;
        float ratio;
        std::uint32_t matchCount;
    };
    modeRecord modes_[inlineModes] = {};

    // Then the parameters only the full classification and the mode
    // creation read.
    float minBrightness_;
    float initialDeviation_;
    std::int32_t channels_;
    std::int32_t maxModes_;

};

inline pixelModelGS::leadMode pixelModelGS::lead() const {
    if (!heap_ && modeCount_ <= 0)
        return {{}, -0.0f};
    if (heap_ || backgroundModes_ <= 0 || modeCount_ <= 0)
        return {};
    const modeRecord& m = modes_[order_[0]];
    return {{m.mean[0], m.mean[1], m.mean[2]}, m.deviation};
}

// d^2 < (lambda * deviation)^2 against mode k, in double precision.
inline bool pixelModelGS::matchesInline(int k) const {
    const float* m = modes_[k].mean;
    const double d0 = static_cast<double>(sample_[0]) - static_cast<double>(m[0]);
    const double d1 = static_cast<double>(sample_[1]) - static_cast<double>(m[1]);
    const double d2 = static_cast<double>(sample_[2]) - static_cast<double>(m[2]);
    const double squared = d0 * d0 + d1 * d1 + d2 * d2;
    const double limit = static_cast<double>(matchDeviations_) * static_cast<double>(modes_[k].deviation);
    return squared < limit * limit;
}

// The common case stays inline at the caller: the colour matches the leading
// background mode of a model whose arrays live in the object (the full
// classification's first step). Everything else goes through it.
inline float pixelModelGS::probability(const float* sample) {
    if (!heap_ && modeCount_ > 0 && backgroundModes_ > 0) {
        sample_[0] = sample[0];
        sample_[1] = sample[1];
        sample_[2] = sample[2];
        if (matchesInline(order_[0])) {
            lastShadow_ = 0;
            matchedPosition_ = 0;
            return 1.0f;
        }
    }
    return classifyFully(sample);
}

inline void pixelModelGS::takeLeadMatch(const float* sample) {
    sample_[0] = sample[0];
    sample_[1] = sample[1];
    sample_[2] = sample[2];
    lastShadow_ = 0;
    matchedPosition_ = 0;
}

inline bool pixelModelGS::leadMode::matches(const float* sample, float matchDeviations) const {
    const double d0 = static_cast<double>(sample[0]) - static_cast<double>(mean[0]);
    const double d1 = static_cast<double>(sample[1]) - static_cast<double>(mean[1]);
    const double d2 = static_cast<double>(sample[2]) - static_cast<double>(mean[2]);
    const double squared = d0 * d0 + d1 * d1 + d2 * d2;
    const double limit = static_cast<double>(matchDeviations) * static_cast<double>(deviation);
    return squared < limit * limit;
}
