// The learning half of the background model: update() and the steps it is
// made of. Construction, access and classification are in pixelModelGS.cpp.

#include <cmath>
#include <cstdint>
#include <utility>

#include "toolkit/pixelModelGS.h"
#include "toolkit/pixelModelLayout.h"

namespace {

// Smallest deviation a mode keeps after a renormalisation.
constexpr double deviationFloor = 1e-15;

} // namespace

// Learning phase: the matched mode's mean and deviation become exact running
// averages over the samples it received. exact is 1 / learnCount, reused when
// the mode's count is that same number (same bits, one division less).
template <class Layout>
MODEL_INLINE void averageSampleIntoMode(const Layout& at, int k, std::uint32_t learnCount, double exact) {
    const std::uint32_t count = ++at.matchCount(k);
    const double rho = count == learnCount ? exact : 1.0 / static_cast<double>(count);
    const double rest = 1.0 - rho;
    float* m = at.mean(k);
    eachChannel(at, [&](int j) {
        m[j] = static_cast<float>(rho * static_cast<double>(at.sample()[j]) + rest * static_cast<double>(m[j]));
    });
    double d2 = 0.0;
    eachChannel(at, [&](int j) {
        const double d = static_cast<double>(at.sample()[j]) - static_cast<double>(m[j]);
        d2 += d * d;
    });
    const double deviation = at.deviation(k);
    at.deviation(k) = static_cast<float>(std::sqrt(rest * (deviation * deviation) + rho * d2));
}

// ---- learning ---------------------------------------------------------------

// The rate of this update: 1 / learnCount in the learning phase, which ends
// when that falls below the minimum rate. Returns 1 / learnCount as computed
// for the rate (0 after the phase); the averaging reuses it when the matched
// mode's count is the same number (a model with one mode), which saves a
// division and gives the same bits.
MODEL_INLINE double pixelModelGS::advanceRate() {
    if (!learning_)
        return 0.0;
    ++learnCount_;
    const double exact = 1.0 / static_cast<double>(learnCount_);
    rate_ = static_cast<float>(exact);
    if (exact < static_cast<double>(minRate_)) {
        learning_ = 0;
        rate_ = minRate_;
    }
    return exact;
}

// One function on purpose: matching, the learning step and the re-ranking
// share the matched mode and its weights and run in this order for every
// model on a learning frame; the sweep inlines it whole.
template <class Layout> MODEL_INLINE void pixelModelGS::learn(const Layout& at) {
    const double exact = advanceRate();

    int position = matchedPosition_;
    if (position >= modeCount_)
        position = -1;
    if (++updateCount_ >= renormalisePeriod) {
        updateCount_ = 0;
        const int matched = position >= 0 ? static_cast<int>(at.order()[position]) : -1;
        renormalise(at);
        // The renormalisation may have removed or moved the matched mode:
        // follow it to its new position, or treat the sample as unmatched.
        position = -1;
        for (int r = 0; r < modeCount_ && matched >= 0; ++r)
            if (at.order()[r] == matched) {
                position = r;
                break;
            }
    }

    if (position < 0) {
        addMode(at);
        return;
    }

    if (position == 0 && modeCount_ <= 2) {
        learnLeadOfOneOrTwo(at, exact);
        return;
    }

    const int k = at.order()[position];
    const double alpha = rate_;
    const double keep = 1.0 - alpha;
    at.weight(k) = static_cast<float>(keep * static_cast<double>(at.weight(k)) + alpha);

    // One pass over the other live modes: they decay, and their largest
    // deviation is what newDeviation falls back to if the matched mode held
    // the maximum (its deviation may shrink below).
    float othersLargest = 0.0f;
    for (int r = 0; r < modeCount_; ++r) {
        if (r == position)
            continue;
        const int other = at.order()[r];
        at.weight(other) = static_cast<float>(keep * static_cast<double>(at.weight(other)));
        at.ratio(other) = static_cast<float>(keep * static_cast<double>(at.ratio(other)));
        if (at.deviation(other) > othersLargest)
            othersLargest = at.deviation(other);
    }
    if (at.deviation(k) >= newDeviation_)
        newDeviation_ = othersLargest;

    if (learning_)
        averageSampleIntoMode(at, k, learnCount_, exact);

    if (at.deviation(k) > newDeviation_)
        newDeviation_ = at.deviation(k);
    at.ratio(k) = static_cast<float>(static_cast<double>(at.weight(k)) / static_cast<double>(at.deviation(k)));

    // Re-place the matched mode by adjacent exchanges; equal ratios stay.
    int i = position;
    while (i > 0 && at.ratio(at.order()[i]) > at.ratio(at.order()[i - 1])) {
        std::swap(at.order()[i], at.order()[i - 1]);
        --i;
    }
    while (i < modeCount_ - 1 && at.ratio(at.order()[i]) < at.ratio(at.order()[i + 1])) {
        std::swap(at.order()[i], at.order()[i + 1]);
        ++i;
    }

    recountBackground(at);
}

// The fold-in reduced to its most common case, in one straight path without
// loops: the leading mode of a model with one or two live modes matched
// (about nine in ten updates of a learning frame). The other mode, if there
// is one, decays and is the only one the matched mode can change places
// with; with a single mode there is nothing to decay or pass, and that mode
// alone is the background whenever the background weight is positive.
// exact is 1 / learnCount from the learning step (only read while learning).
template <class Layout> MODEL_INLINE void pixelModelGS::learnLeadOfOneOrTwo(const Layout& at, double exact) {
    const bool two = modeCount_ == 2;
    const int k = at.order()[0];
    const int other = at.order()[two ? 1 : 0];
    const double alpha = rate_;
    const double keep = 1.0 - alpha;
    at.weight(k) = static_cast<float>(keep * static_cast<double>(at.weight(k)) + alpha);
    float otherRatio = 0.0f;
    float otherWeight = 0.0f;
    float othersLargest = 0.0f;
    if (two) {
        otherWeight = static_cast<float>(keep * static_cast<double>(at.weight(other)));
        otherRatio = static_cast<float>(keep * static_cast<double>(at.ratio(other)));
        at.weight(other) = otherWeight;
        at.ratio(other) = otherRatio;
        if (at.deviation(other) > 0.0f)
            othersLargest = at.deviation(other);
    }
    if (at.deviation(k) >= newDeviation_)
        newDeviation_ = othersLargest;

    if (learning_)
        averageSampleIntoMode(at, k, learnCount_, exact);

    if (at.deviation(k) > newDeviation_)
        newDeviation_ = at.deviation(k);
    at.ratio(k) = static_cast<float>(static_cast<double>(at.weight(k)) / static_cast<double>(at.deviation(k)));

    // The other mode moves ahead only with the larger ratio, and belongs to
    // the background only when the first one's weight falls short of the
    // background weight (compared as floats: widening both to double, as
    // recountBackground does, gives the same answer).
    const bool exchange = two && at.ratio(k) < otherRatio;
    if (exchange)
        std::swap(at.order()[0], at.order()[1]);
    const float firstWeight = exchange ? otherWeight : at.weight(k);
    backgroundModes_ = backgroundWeight_ > 0.0f ? (two && !(firstWeight >= backgroundWeight_) ? 2 : 1) : 0;
}

template <class Layout> MODEL_INLINE void pixelModelGS::placeUpward(const Layout& at, int position) {
    int i = position;
    while (i > 0 && at.ratio(at.order()[i]) > at.ratio(at.order()[i - 1])) {
        std::swap(at.order()[i], at.order()[i - 1]);
        --i;
    }
}

// A new colour enters with the current rate as its weight and the largest
// deviation the model has, so it stays low in the ranking until it keeps
// matching.
// One function on purpose: the new mode's weight, its deviation, the
// renormalisation and its place in the ranking are one step of the rules.
template <class Layout> void pixelModelGS::addMode(const Layout& at) {
    if (maxModes_ <= 0)
        return; // no slot to put a mode in

    if (modeCount_ == 0) {
        // Mode 0 goes to position 0; swapping keeps order a permutation even
        // when a renormalisation has emptied a shuffled model.
        int from = 0;
        while (from < maxModes_ - 1 && at.order()[from] != 0)
            ++from;
        std::swap(at.order()[0], at.order()[from]);
        float* m = at.mean(0);
        eachChannel(at, [&](int j) { m[j] = at.sample()[j]; });
        at.deviation(0) = initialDeviation_;
        at.weight(0) = 1.0f;
        at.ratio(0) = static_cast<float>(1.0 / static_cast<double>(initialDeviation_));
        at.matchCount(0) = 1;
        modeCount_ = 1;
        backgroundModes_ = 1;
        return;
    }

    if (modeCount_ < maxModes_) {
        const int k = at.order()[modeCount_];
        float* m = at.mean(k);
        eachChannel(at, [&](int j) { m[j] = at.sample()[j]; });
        at.deviation(k) = newDeviation_;
        at.weight(k) = rate_;
        at.ratio(k) = static_cast<float>(static_cast<double>(rate_) / static_cast<double>(newDeviation_));
        at.matchCount(k) = 1;
        const double keep = 1.0 - static_cast<double>(rate_);
        for (int r = 0; r < modeCount_; ++r) {
            const int other = at.order()[r];
            at.weight(other) = static_cast<float>(keep * static_cast<double>(at.weight(other)));
            at.ratio(other) = static_cast<float>(keep * static_cast<double>(at.ratio(other)));
        }
        ++modeCount_;
        placeUpward(at, modeCount_ - 1);
        recountBackground(at);
        return;
    }

    // Full: the last-placed mode gives way, whatever its weight.
    const int last = maxModes_ - 1;
    const int k = at.order()[last];
    if (learning_) {
        learnCount_ -= at.matchCount(k);
        rate_ = static_cast<float>(1.0 / static_cast<double>(learnCount_));
        at.matchCount(k) = 1;
    }
    if (at.deviation(k) >= newDeviation_) {
        float largest = 0.0f;
        for (int r = 0; r < last; ++r)
            if (at.deviation(at.order()[r]) > largest)
                largest = at.deviation(at.order()[r]);
        newDeviation_ = largest;
    }
    // The others' remainder 1 - w becomes 1 - rate.
    const float factor =
        static_cast<float>((1.0 - static_cast<double>(rate_)) / (1.0 - static_cast<double>(at.weight(k))));
    float* m = at.mean(k);
    eachChannel(at, [&](int j) { m[j] = at.sample()[j]; });
    at.deviation(k) = newDeviation_;
    at.weight(k) = rate_;
    at.ratio(k) = static_cast<float>(static_cast<double>(rate_) / static_cast<double>(newDeviation_));
    for (int r = 0; r < last; ++r) {
        const int other = at.order()[r];
        at.weight(other) = static_cast<float>(static_cast<double>(at.weight(other)) * static_cast<double>(factor));
        at.ratio(other) = static_cast<float>(static_cast<double>(at.ratio(other)) * static_cast<double>(factor));
    }
    placeUpward(at, last);
    recountBackground(at);
}

// The background is the shortest run of leading modes whose weights reach
// backgroundWeight; the mode that crosses the threshold belongs to it.
template <class Layout> MODEL_INLINE void pixelModelGS::recountBackground(const Layout& at) {
    if (!(backgroundWeight_ > 0.0f) || modeCount_ <= 0) {
        backgroundModes_ = 0;
        return;
    }
    const double threshold = backgroundWeight_;
    double sum = 0.0;
    for (int b = 1; b <= modeCount_; ++b) {
        sum += static_cast<double>(at.weight(at.order()[b - 1]));
        if (sum >= threshold) {
            backgroundModes_ = b;
            return;
        }
    }
    backgroundModes_ = modeCount_;
}

// Undoes the drift of the repeated single-precision scaling: weights back to
// sum 1, modes whose weight has run out dropped.
template <class Layout> void pixelModelGS::renormalise(const Layout& at) {
    const int live = modeCount_;
    double total = 0.0;
    for (int r = 0; r < live; ++r)
        total += static_cast<double>(at.weight(at.order()[r]));
    for (int r = 0; r < live; ++r) {
        const int k = at.order()[r];
        at.weight(k) = static_cast<float>(static_cast<double>(at.weight(k)) / total);
        at.ratio(k) = static_cast<float>(static_cast<double>(at.weight(k)) / static_cast<double>(at.deviation(k)));
    }

    // Stable partition in place: kept modes to the front in their order, the
    // removed ones behind them.
    int kept = 0;
    for (int r = 0; r < live; ++r) {
        const auto k = at.order()[r];
        if (at.weight(k) > 0.0f) {
            for (int i = r; i > kept; --i)
                at.order()[i] = at.order()[i - 1];
            at.order()[kept++] = k;
        } else {
            at.weight(k) = 0.0f;
            at.ratio(k) = 0.0f;
        }
    }
    modeCount_ = kept;

    float largest = 0.0f;
    for (int r = 0; r < kept; ++r)
        if (at.deviation(at.order()[r]) > largest)
            largest = at.deviation(at.order()[r]);
    newDeviation_ = largest;
    for (int r = 0; r < kept; ++r)
        if (static_cast<double>(at.deviation(at.order()[r])) < deviationFloor)
            at.deviation(at.order()[r]) = static_cast<float>(deviationFloor);

    for (int r = 1; r < kept; ++r)
        for (int i = r; i > 0 && at.ratio(at.order()[i]) > at.ratio(at.order()[i - 1]); --i)
            std::swap(at.order()[i], at.order()[i - 1]);

    recountBackground(at);
}

// After the steps, so that they are inlined into it.
void pixelModelGS::update() {
    if (!heap_) {
        learn(inlineLayout(this));
    } else {
        learn(heapView());
    }
}
