/*
 * Tests pixelModelGS, a per-pixel mixture of up to K colour modes that scores each sample and then
 * learns from it. A plain referenceModel spells out the same rules: matching, shadow detection,
 * ranking by weight over deviation, background counting, the learning phase, mode replacement and
 * the renormalisation at the 100000th update. sameState compares the two bit for bit. The tests
 * pin single rules with worked samples, check copying and assignment, and run long random
 * sequences through both models side by side. Each step calls probability and then update, because
 * update folds in the sample and match that probability stored.
 */
#include "toolkit/pixelModelGS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// A plain model written straight from the rules, one std::vector per array,
// no layout tricks: the optimised model must agree with it bit for bit.
struct referenceModel {
    // D is the channel count and K the number of mode slots; mean stores K rows of D values, with
    // slot k's row starting at k*D.
    int D, K;
    // modeCount is the number of slots in use, held in order[0..modeCount-1]; backgroundModes
    // counts the leading ranks that are background; matchedPosition is the rank probability
    // matched, or -1 for none.
    int modeCount = 0, backgroundModes = 0, matchedPosition = -1;
    // Counts updates made during the learning phase; replacing a mode lowers it by that mode's
    // matchCount, so it can fall back.
    std::uint32_t learnCount = 0;
    // updateCount runs up to 100000, triggers a renormalisation and restarts at 0; learning stays
    // 1 until 1/learnCount drops below minRate; lastShadow holds the shadow flag from the last
    // probability call.
    int updateCount = 0, learning = 1, lastShadow = 0;
    // rate is 1/learnCount while learning and minRate after; newDeviation tracks the largest
    // deviation among live modes and is the deviation a new mode receives.
    float backgroundWeight, minBrightness, rate, minRate, matchDeviations, initialDeviation, newDeviation;
    // ratio is weight over deviation and is the ranking key; sample is a copy of the last
    // classified sample, which update later folds in.
    std::vector<float> weight, mean, deviation, ratio, sample;
    // Slot indices ranked by descending ratio; every operation here only swaps or rewrites whole
    // entries, so it stays a permutation of 0..K-1.
    std::vector<int> order;
    // Per slot, the number of samples averaged into the mean while learning; update uses rho =
    // 1/matchCount.
    std::vector<std::uint32_t> matchCount;
    // What a run went through, so a run can show it covered the rules.
    int replacements = 0, renormalisations = 0, phaseEnds = 0;

    // rate and minRate both start at alpha and newDeviation at initDev; the vectors start
    // zero-filled.
    referenceModel(int d, int k, float lambda, float alpha, float bgWeight, float initDev, float minBright)
        : D(d), K(k), backgroundWeight(bgWeight), minBrightness(minBright), rate(alpha), minRate(alpha),
          matchDeviations(lambda), initialDeviation(initDev), newDeviation(initDev), weight(k), mean(k * d),
          deviation(k), ratio(k), sample(d), order(k), matchCount(k) {
        // Slots start ranked in index order, which matches the empty model the construction test
        // expects.
        for (int i = 0; i < k; ++i)
            order[i] = i;
    }

    // Checks whether the sample is a darker copy of a background mode. It projects the sample onto
    // the line from black through the mode's mean: a is the length of the projection, c2 the
    // squared distance from the line, and q = a/|mean| the brightness ratio. Example: with mean
    // (100,100,100) and sample (80,80,80), c2 ≈ 0 and q = 0.8, so at deviation 2 and lambda 3 we
    // get 0 < 36 and 0.7 < 0.8 < 1, which is a shadow.
    int isShadow() const {
        for (int r = 0; r < backgroundModes; ++r) {
            int k = order[r];
            // Sums are kept in double; the float roundings of m and a below are part of the rule
            // that the bit-for-bit comparison holds the model to.
            double mm = 0, sm = 0, ss = 0;
            for (int j = 0; j < D; ++j) {
                mm += double(mean[k * D + j]) * double(mean[k * D + j]);
                sm += double(sample[j]) * double(mean[k * D + j]);
                ss += double(sample[j]) * double(sample[j]);
            }
            // A black mean gives m = 0 and sm = 0, so a becomes 0/0, a NaN; every comparison below
            // then fails and no shadow is reported.
            float m = float(std::sqrt(mm));
            float a = float(sm / double(m));
            double c2 = ss - double(a) * double(a);
            double q = double(a) / double(m);
            double t = double(matchDeviations) * double(deviation[k]);
            // Both bounds on q are strict, so a sample at exactly the mean's brightness, or
            // brighter, is never a shadow.
            if (c2 < t * t && double(minBrightness) < q && q < 1.0)
                return 1;
        }
        return 0;
    }

    // Copies the sample, then scans the live modes in rank order and takes the first whose squared
    // distance is strictly below (lambda times deviation) squared. A background match scores 1.0.
    // A non-background match scores 0.8 if the sample is a shadow, else 0.5. No match scores 0.8
    // for a shadow and 0 otherwise. With deviation 2 and lambda 3 the bound is 36, so
    // (100,106,100) against mean 100 does not match.
    float probability(const float* s) {
        lastShadow = 0;
        for (int j = 0; j < D; ++j)
            sample[j] = s[j];
        for (int r = 0; r < modeCount; ++r) {
            int k = order[r];
            double d2 = 0;
            for (int j = 0; j < D; ++j) {
                double d = double(sample[j]) - double(mean[k * D + j]);
                d2 += d * d;
            }
            double t = double(matchDeviations) * double(deviation[k]);
            if (d2 < t * t) {
                // Recorded for update: an earlier-ranked match wins even when a later mode is
                // closer.
                matchedPosition = r;
                if (r < backgroundModes)
                    return 1.0f;
                // The shadow test only runs when the match is not background, so a background
                // match leaves lastShadow at 0.
                lastShadow = isShadow();
                return lastShadow ? 0.8f : 0.5f;
            }
        }
        // -1 makes the next update add or replace a mode with this sample.
        matchedPosition = -1;
        lastShadow = isShadow();
        return lastShadow ? 0.8f : 0.0f;
    }

    // Walks the ranked weights, adding them up, and stops at the first rank where the sum reaches
    // backgroundWeight. For ranked weights 0.4, 0.5, 0.1 and a threshold of 0.8 the sums are 0.4
    // and then 0.9, giving 2. A threshold that is never reached makes all modes background; a
    // threshold of 0 or no modes gives 0.
    void recount() {
        if (backgroundWeight > 0 && modeCount > 0) {
            double sum = 0;
            for (int b = 1; b <= modeCount; ++b) {
                sum += weight[order[b - 1]];
                if (sum >= backgroundWeight) {
                    backgroundModes = b;
                    return;
                }
            }
            backgroundModes = modeCount;
        } else {
            backgroundModes = 0;
        }
    }

    // Bubbles the mode at rank i upward while its ratio is strictly larger than the one above it;
    // on equal ratios it stops, so the older mode keeps the higher rank.
    void rise(int i) {
        while (i > 0 && ratio[order[i]] > ratio[order[i - 1]]) {
            std::swap(order[i], order[i - 1]);
            --i;
        }
    }

    // Gives the sample a mode, in one of three ways depending on how many slots are in use.
    void addMode() {
        // First mode: slot 0 is swapped to rank 0 so that order stays a permutation, then it takes
        // weight 1 and ratio 1/initialDeviation, for example 1/2 = 0.5. backgroundModes is set to
        // 1 directly, without recount.
        if (modeCount == 0) {
            for (int r = 0; r < K; ++r)
                if (order[r] == 0)
                    std::swap(order[r], order[0]);
            for (int j = 0; j < D; ++j)
                mean[j] = sample[j];
            deviation[0] = initialDeviation;
            weight[0] = 1;
            ratio[0] = float(1.0 / double(initialDeviation));
            matchCount[0] = 1;
            modeCount = 1;
            backgroundModes = 1;
        } else if (modeCount < K) {
            int k = order[modeCount];
            for (int j = 0; j < D; ++j)
                mean[k * D + j] = sample[j];
            deviation[k] = newDeviation;
            weight[k] = rate;
            ratio[k] = float(double(rate) / double(newDeviation));
            matchCount[k] = 1;
            for (int r = 0; r < modeCount; ++r) {
                weight[order[r]] = float((1.0 - double(rate)) * double(weight[order[r]]));
                ratio[order[r]] = float((1.0 - double(rate)) * double(ratio[order[r]]));
            }
            ++modeCount;
            rise(modeCount - 1);
            recount();
        } else {
            ++replacements;
            int k = order[K - 1];
            if (learning) {
                learnCount -= matchCount[k];
                rate = float(1.0 / double(learnCount));
                matchCount[k] = 1;
            }
            // Only when the replaced mode held the largest deviation does newDeviation need
            // recomputing from the other K-1 modes.
            if (deviation[k] >= newDeviation) {
                float big = 0;
                for (int r = 0; r < K - 1; ++r)
                    big = std::max(big, deviation[order[r]]);
                newDeviation = big;
            }
            // The others held 1 - weight[k] in total; multiplying them by f brings that to 1 -
            // rate, so with the new mode at rate the total is 1 again. For example, weight[k] 0.3
            // and rate 0.1 give f = 0.9/0.7.
            float f = float((1.0 - double(rate)) / (1.0 - double(weight[k])));
            for (int j = 0; j < D; ++j)
                mean[k * D + j] = sample[j];
            deviation[k] = newDeviation;
            weight[k] = rate;
            ratio[k] = float(double(rate) / double(newDeviation));
            for (int r = 0; r < K - 1; ++r) {
                weight[order[r]] = float(double(weight[order[r]]) * double(f));
                ratio[order[r]] = float(double(ratio[order[r]]) * double(f));
            }
            rise(K - 1);
            recount();
        }
    }

    // Runs at the 100000th update. It divides the weights by their sum and recomputes each ratio
    // from scratch. It moves zero-weight modes behind the rest, keeping their relative order, and
    // takes them out of modeCount. It sets newDeviation to the largest remaining deviation, lifts
    // deviations below 1e-15 to that floor, re-sorts by ratio and recounts the background.
    void renormalise() {
        ++renormalisations;
        double total = 0;
        for (int r = 0; r < modeCount; ++r)
            total += weight[order[r]];
        for (int r = 0; r < modeCount; ++r) {
            int k = order[r];
            weight[k] = float(double(weight[k]) / total);
            ratio[k] = float(double(weight[k]) / double(deviation[k]));
        }
        // Only weights above 0 stay live; the dropped slots keep their means but get weight and
        // ratio 0.
        std::vector<int> keep, drop;
        for (int r = 0; r < modeCount; ++r) {
            int k = order[r];
            if (weight[k] > 0) {
                keep.push_back(k);
            } else {
                weight[k] = 0;
                ratio[k] = 0;
                drop.push_back(k);
            }
        }
        int r = 0;
        for (int k : keep)
            order[r++] = k;
        for (int k : drop)
            order[r++] = k;
        modeCount = int(keep.size());
        // newDeviation is taken before the floor below, so with all deviations at 0 it stays 0
        // here.
        float big = 0;
        for (int p = 0; p < modeCount; ++p)
            big = std::max(big, deviation[order[p]]);
        newDeviation = big;
        for (int p = 0; p < modeCount; ++p)
            if (double(deviation[order[p]]) < 1e-15)
                deviation[order[p]] = float(1e-15);
        // Insertion sort with a strict comparison, so modes with equal ratios keep their previous
        // order.
        for (int p = 1; p < modeCount; ++p)
            for (int i = p; i > 0 && ratio[order[i]] > ratio[order[i - 1]]; --i)
                std::swap(order[i], order[i - 1]);
        recount();
    }

    // Folds the stored sample into the model. It advances the learning phase, renormalises on the
    // 100000th call, then either adds a mode (no match) or moves the matched mode toward the
    // sample and decays the others.
    void update() {
        if (learning) {
            ++learnCount;
            rate = float(1.0 / double(learnCount));
            // With minRate 0.001f, whose float value lies just above 0.001, this first holds at
            // learnCount 1000, so the 1000th update already runs at the fixed rate.
            if (1.0 / double(learnCount) < double(minRate)) {
                learning = 0;
                rate = minRate;
                ++phaseEnds;
            }
        }
        // A stored position at or beyond modeCount counts as no match.
        int p = matchedPosition < modeCount ? matchedPosition : -1;
        ++updateCount;
        if (updateCount == 100000) {
            updateCount = 0;
            // Renormalising reorders and may drop modes, so the matched mode is tracked by its
            // slot and found again afterwards; if it was dropped, p stays -1 and the sample
            // becomes a new mode.
            int matched = p >= 0 ? order[p] : -1;
            renormalise();
            p = -1;
            for (int r = 0; r < modeCount; ++r)
                if (order[r] == matched)
                    p = r;
        }
        if (p == -1) {
            addMode();
            return;
        }
        int k = order[p];
        // Moves the weight toward 1 by rate; for example, weight 0.5 at rate 0.5 becomes 0.75.
        weight[k] = float((1.0 - double(rate)) * double(weight[k]) + double(rate));
        // If this mode held the largest deviation, the maximum is first taken over the others; the
        // check after the learning step then raises it back to this mode's new deviation if
        // needed.
        if (deviation[k] >= newDeviation) {
            float big = 0;
            for (int r = 0; r < modeCount; ++r)
                if (r != p)
                    big = std::max(big, deviation[order[r]]);
            newDeviation = big;
        }
        // Mean and deviation only move while learning; afterwards only weights and ratios change.
        // Example: after mean 100 and deviation 2, sample 105 gives rho 0.5, mean 102.5 and
        // deviation sqrt(0.5·4 + 0.5·6.25) ≈ 2.26, measured against the new mean.
        if (learning) {
            matchCount[k] += 1;
            double rho = 1.0 / double(matchCount[k]);
            for (int j = 0; j < D; ++j)
                mean[k * D + j] = float(rho * double(sample[j]) + (1.0 - rho) * double(mean[k * D + j]));
            double d2 = 0;
            for (int j = 0; j < D; ++j) {
                double d = double(sample[j]) - double(mean[k * D + j]);
                d2 += d * d;
            }
            double dev = deviation[k];
            deviation[k] = float(std::sqrt((1.0 - rho) * (dev * dev) + rho * d2));
        }
        if (deviation[k] > newDeviation)
            newDeviation = deviation[k];
        // Only the matched ratio is recomputed from scratch; the other deviations are unchanged,
        // so scaling their ratios like their weights keeps weight over deviation up to rounding.
        ratio[k] = float(double(weight[k]) / double(deviation[k]));
        for (int r = 0; r < modeCount; ++r)
            if (r != p) {
                weight[order[r]] = float((1.0 - double(rate)) * double(weight[order[r]]));
                ratio[order[r]] = float((1.0 - double(rate)) * double(ratio[order[r]]));
            }
        // A match can move a mode either way: its weight rises, but a widened deviation can lower
        // its ratio below the next mode's. Strict comparisons leave equal ratios where they are.
        int i = p;
        while (i > 0 && ratio[order[i]] > ratio[order[i - 1]]) {
            std::swap(order[i], order[i - 1]);
            --i;
        }
        while (i < modeCount - 1 && ratio[order[i]] < ratio[order[i + 1]]) {
            std::swap(order[i], order[i + 1]);
            ++i;
        }
        recount();
    }
};

// Compares bit patterns, so 0.0 and -0.0 count as different, and NaNs with the same bits count as
// equal.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every member and every slot of both models, bit for bit.
::testing::AssertionResult sameState(const pixelModelGS& m, const referenceModel& r) {
    // Builds a failure that names the first differing member, its slot or channel index, and both
    // values.
    auto fail = [](const char* what, int index, double got, double want) {
        return ::testing::AssertionFailure() << what << "[" << index << "]: model " << got << ", reference " << want;
    };
    // Sizes are checked first, because the slot loops below index the model by the reference's K
    // and D.
    if (m.channels() != r.D || m.maxModes() != r.K)
        return ::testing::AssertionFailure() << "sizes differ";
    if (m.modeCount() != r.modeCount)
        return fail("modeCount", 0, m.modeCount(), r.modeCount);
    if (m.backgroundModes() != r.backgroundModes)
        return fail("backgroundModes", 0, m.backgroundModes(), r.backgroundModes);
    if (m.matchedPosition() != r.matchedPosition)
        return fail("matchedPosition", 0, m.matchedPosition(), r.matchedPosition);
    if (m.learnCount() != r.learnCount)
        return fail("learnCount", 0, m.learnCount(), r.learnCount);
    if (m.updateCount() != r.updateCount)
        return fail("updateCount", 0, m.updateCount(), r.updateCount);
    if (m.learning() != r.learning)
        return fail("learning", 0, m.learning(), r.learning);
    if (m.lastShadow() != r.lastShadow)
        return fail("lastShadow", 0, m.lastShadow(), r.lastShadow);
    // Seven float parameters and state values; the index in a failure message is the row in this
    // table.
    const float scalars[][2] = {{m.backgroundWeight(), r.backgroundWeight}, {m.minBrightness(), r.minBrightness},
                                {m.rate(), r.rate},
                                {m.minRate(), r.minRate},
                                {m.matchDeviations(), r.matchDeviations},
                                {m.initialDeviation(), r.initialDeviation},
                                {m.newDeviation(), r.newDeviation}};
    for (int i = 0; i < 7; ++i)
        if (!sameBits(scalars[i][0], scalars[i][1]))
            return fail("float scalar", i, scalars[i][0], scalars[i][1]);
    // Loops over all K slots, not just the live ones, so values left in dropped or unused slots
    // must agree as well.
    for (int k = 0; k < r.K; ++k) {
        if (!sameBits(m.weight(k), r.weight[k]))
            return fail("weight", k, m.weight(k), r.weight[k]);
        if (!sameBits(m.deviation(k), r.deviation[k]))
            return fail("deviation", k, m.deviation(k), r.deviation[k]);
        if (!sameBits(m.ratio(k), r.ratio[k]))
            return fail("ratio", k, m.ratio(k), r.ratio[k]);
        if (m.order(k) != r.order[k])
            return fail("order", k, m.order(k), r.order[k]);
        if (m.matchCount(k) != r.matchCount[k])
            return fail("matchCount", k, m.matchCount(k), r.matchCount[k]);
        for (int j = 0; j < r.D; ++j)
            if (!sameBits(m.mean(k, j), r.mean[k * r.D + j]))
                return fail("mean", k * r.D + j, m.mean(k, j), r.mean[k * r.D + j]);
    }
    for (int j = 0; j < r.D; ++j)
        if (!sameBits(m.sample(j), r.sample[j]))
            return fail("sample", j, m.sample(j), r.sample[j]);
    return ::testing::AssertionSuccess();
}

// The same comparison between two models.
::testing::AssertionResult sameState(const pixelModelGS& a, const pixelModelGS& b) {
    // Builds a reference from b through its accessors and reuses the comparison above. The
    // constructor sets rate and newDeviation from minRate and initialDeviation, so both are
    // overwritten afterwards with b's current values.
    referenceModel copy(b.channels(), b.maxModes(), b.matchDeviations(), b.minRate(), b.backgroundWeight(),
                        b.initialDeviation(), b.minBrightness());
    copy.modeCount = b.modeCount();
    copy.backgroundModes = b.backgroundModes();
    copy.matchedPosition = b.matchedPosition();
    copy.learnCount = b.learnCount();
    copy.updateCount = b.updateCount();
    copy.learning = b.learning();
    copy.lastShadow = b.lastShadow();
    copy.rate = b.rate();
    copy.newDeviation = b.newDeviation();
    for (int k = 0; k < b.maxModes(); ++k) {
        copy.weight[k] = b.weight(k);
        copy.deviation[k] = b.deviation(k);
        copy.ratio[k] = b.ratio(k);
        copy.order[k] = b.order(k);
        copy.matchCount[k] = b.matchCount(k);
        for (int j = 0; j < b.channels(); ++j)
            copy.mean[k * b.channels() + j] = b.mean(k, j);
    }
    for (int j = 0; j < b.channels(); ++j)
        copy.sample[j] = b.sample(j);
    return sameState(a, copy);
}

// The system's model: 3 channels, 5 modes, lambda 3, rate 0.001, background
// weight 0.8, initial deviation 2, minimum brightness 0.7.
pixelModelGS systemModel() { return pixelModelGS(3, 5, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f); }

// probability + update with one colour.
float learnFrom(pixelModelGS& m, float r, float g, float b) {
    const float s[3] = {r, g, b};
    // The score is taken before update, so it reflects the model as it stood before this sample
    // was learnt.
    const float score = m.probability(s);
    m.update();
    return score;
}

// Classifies only, but still overwrites sample, matchedPosition and lastShadow, which a later
// update would use.
float scoreOf(pixelModelGS& m, float r, float g, float b) {
    const float s[3] = {r, g, b};
    return m.probability(s);
}

// Sums the weights of live ranks only; dropped slots are left out.
double weightSum(const pixelModelGS& m) {
    double sum = 0;
    for (int r = 0; r < m.modeCount(); ++r)
        sum += m.weight(m.order(r));
    return sum;
}

// ---------------------------------------------------------------------------

TEST(pixelModelGSConstruction, StartsEmptyWithTheGivenParameters) {
    // The expected storedInline result for each size: (3,5) and (3,1) keep their arrays inside the
    // object, while the larger and other-shaped sizes do not.
    const struct {
        int D, K;
        bool inlineStorage;
    } sizes[] = {{3, 5, true}, {3, 1, true}, {3, 6, false}, {4, 5, false}, {1, 2, false}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << "D=" << size.D << " K=" << size.K);
        const pixelModelGS m(size.D, size.K, 2.5f, 0.01f, 0.7f, 3.0f, 0.6f);
        EXPECT_EQ(m.storedInline(), size.inlineStorage);
        EXPECT_EQ(m.channels(), size.D);
        EXPECT_EQ(m.maxModes(), size.K);
        EXPECT_EQ(m.modeCount(), 0);
        EXPECT_EQ(m.backgroundModes(), 0);
        EXPECT_EQ(m.matchedPosition(), -1);
        EXPECT_EQ(m.learnCount(), 0u);
        EXPECT_EQ(m.updateCount(), 0);
        EXPECT_EQ(m.learning(), 1);
        EXPECT_EQ(m.lastShadow(), 0);
        EXPECT_EQ(m.matchDeviations(), 2.5f);
        EXPECT_EQ(m.rate(), 0.01f);
        EXPECT_EQ(m.minRate(), 0.01f);
        EXPECT_EQ(m.backgroundWeight(), 0.7f);
        EXPECT_EQ(m.initialDeviation(), 3.0f);
        EXPECT_EQ(m.newDeviation(), 3.0f);
        EXPECT_EQ(m.minBrightness(), 0.6f);
        // All K slots start zeroed, with order as the identity permutation.
        for (int k = 0; k < size.K; ++k) {
            EXPECT_EQ(m.order(k), k);
            EXPECT_EQ(m.weight(k), 0.0f);
            EXPECT_EQ(m.deviation(k), 0.0f);
            EXPECT_EQ(m.ratio(k), 0.0f);
            EXPECT_EQ(m.matchCount(k), 0u);
            for (int j = 0; j < size.D; ++j)
                EXPECT_EQ(m.mean(k, j), 0.0f);
        }
        for (int j = 0; j < size.D; ++j)
            EXPECT_EQ(m.sample(j), 0.0f);
    }
}

TEST(pixelModelGSFirstUpdates, FreshModelScoresZeroAndFirstUpdateMakesTheWholeBackground) {
    pixelModelGS m = systemModel();
    const float s[3] = {10.0f, 200.0f, 37.0f};
    // With no modes nothing can match, and a lone sample cannot be a shadow because
    // backgroundModes is 0.
    EXPECT_EQ(m.probability(s), 0.0f);
    EXPECT_EQ(m.matchedPosition(), -1);
    EXPECT_EQ(m.sample(0), 10.0f);
    EXPECT_EQ(m.sample(1), 200.0f);
    EXPECT_EQ(m.sample(2), 37.0f);
    // The first update sets learnCount to 1, so rate is 1/1; the sample becomes mode 0 with
    // deviation 2 and ratio 1/2.
    m.update();
    EXPECT_EQ(m.modeCount(), 1);
    EXPECT_EQ(m.backgroundModes(), 1);
    EXPECT_EQ(m.order(0), 0);
    EXPECT_EQ(m.mean(0, 0), 10.0f);
    EXPECT_EQ(m.mean(0, 1), 200.0f);
    EXPECT_EQ(m.mean(0, 2), 37.0f);
    EXPECT_EQ(m.deviation(0), 2.0f);
    EXPECT_EQ(m.weight(0), 1.0f);
    EXPECT_EQ(m.ratio(0), 0.5f);
    EXPECT_EQ(m.matchCount(0), 1u);
    EXPECT_EQ(m.learnCount(), 1u);
    EXPECT_EQ(m.rate(), 1.0f);
    EXPECT_EQ(m.probability(s), 1.0f);
    EXPECT_EQ(m.matchedPosition(), 0);
    EXPECT_EQ(m.lastShadow(), 0);
}

// After two updates rate is 1/2, so the two modes share weight 0.5 each and ratio 0.5/2 = 0.25.
TEST(pixelModelGSFirstUpdates, SecondColourEntersAtHalfWeightAndBothModesAreBackground) {
    pixelModelGS m = systemModel();
    learnFrom(m, 100, 100, 100);
    EXPECT_EQ(learnFrom(m, 20, 200, 50), 0.0f);
    EXPECT_EQ(m.rate(), 0.5f);
    EXPECT_EQ(m.learnCount(), 2u);
    EXPECT_EQ(m.modeCount(), 2);
    EXPECT_EQ(m.weight(0), 0.5f);
    EXPECT_EQ(m.weight(1), 0.5f);
    EXPECT_EQ(m.deviation(1), 2.0f);
    EXPECT_EQ(m.mean(1, 1), 200.0f);
    EXPECT_EQ(m.ratio(0), 0.25f);
    EXPECT_EQ(m.ratio(1), 0.25f);
    EXPECT_EQ(m.matchCount(1), 1u);
    // Equal ratios never exchange: the older mode keeps position 0.
    EXPECT_EQ(m.order(0), 0);
    EXPECT_EQ(m.order(1), 1);
    // The cumulative weights are 0.5 and then 1.0, and only the second reaches 0.8, so both modes
    // are background.
    EXPECT_EQ(m.backgroundModes(), 2);
    EXPECT_EQ(scoreOf(m, 20, 200, 50), 1.0f);
    EXPECT_EQ(m.matchedPosition(), 1);
}

TEST(pixelModelGSClassification, MatchesStrictlyInsideLambdaDeviations) {
    // Its squared distance from mean 100 in one channel is about 35.9, just under (3·2)² = 36.
    const float justInside = 100.0f + std::sqrt(35.9f);
    const struct {
        float s[3];
        bool matches;
        float score;
    } cases[] = {
        {{justInside, 100, 100}, true, 1.0f}, // squared distance 35.9
        {{100, 106, 100}, false, 0.0f},       // exactly 36, brighter: no shadow
        {{104, 104, 102}, false, 0.0f},       // 16 + 16 + 4 = 36
        {{104, 104, 101.99f}, true, 1.0f},    // just under 36
        {{94, 100, 100}, false, 0.8f},        // 36 on the darker side: a shadow
        {{100, 100, 100}, true, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.s[0] << "," << c.s[1] << "," << c.s[2]);
        // Independent check of the squared distance the case claims.
        double d2 = 0;
        for (float v : c.s)
            d2 += (double(v) - 100.0) * (double(v) - 100.0);
        // Confirms, in double, that the table's match flags agree with the strict bound of 36.
        ASSERT_EQ(d2 < 36.0, c.matches);
        pixelModelGS m = systemModel();
        learnFrom(m, 100, 100, 100);
        EXPECT_EQ(m.probability(c.s), c.score);
        EXPECT_EQ(m.matchedPosition(), c.matches ? 0 : -1);
    }
}

// Grey samples lie on the mean's line, so the distance to the line is about 0 and the brightness
// ratio is level/100. Level 99 matches the mode itself before any shadow test, 69 falls below 0.7,
// and 120 is above 1.
TEST(pixelModelGSClassification, ShadowsOfTheBackgroundScoreEightTenths) {
    const struct {
        float level;
        float score;
        int shadow;
        int matched;
    } cases[] = {
        {80, 0.8f, 1, -1},  // ratio 0.8, on the mean's line
        {69, 0.0f, 0, -1},  // ratio 0.69, too dark
        {71, 0.8f, 1, -1},  // ratio 0.71
        {99, 1.0f, 0, 0},   // matches the mode itself
        {120, 0.0f, 0, -1}, // brighter than the mean
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        pixelModelGS m = systemModel();
        learnFrom(m, 100, 100, 100);
        EXPECT_EQ(scoreOf(m, c.level, c.level, c.level), c.score);
        EXPECT_EQ(m.lastShadow(), c.shadow);
        EXPECT_EQ(m.matchedPosition(), c.matched);
    }
}

// For (90,80,70) the brightness ratio is 24000/30000 = 0.8, but the squared distance to the line
// is 19400 - 19200 = 200, above 36.
TEST(pixelModelGSClassification, ShadowNeedsTheMeanDirection) {
    pixelModelGS m = systemModel();
    learnFrom(m, 100, 100, 100);
    // Ratio about 0.8 but 12 away from the line through black and the mean.
    EXPECT_EQ(scoreOf(m, 90, 80, 70), 0.0f);
    EXPECT_EQ(m.lastShadow(), 0);
    // A black background mean never yields a shadow.
    pixelModelGS black = systemModel();
    // With a black mean the projection divides by a zero length, and no shadow test can pass.
    learnFrom(black, 0, 0, 0);
    EXPECT_EQ(scoreOf(black, 40, 40, 40), 0.0f);
    EXPECT_EQ(black.lastShadow(), 0);
}

// After the second colour enters at weight 0.5, repeating the first at rate 1/n raises its weight
// to 1 - 1/n. It crosses 0.8 at n = 5, which leaves the second mode outside the background.
TEST(pixelModelGSClassification, NonBackgroundMatchScoresHalfOrShadow) {
    const struct {
        float second[3];
        float score;
        int shadow;
    } cases[] = {
        {{200, 50, 50}, 0.5f, 0},
        {{80, 80, 80}, 0.8f, 1}, // also a shadow of the background mode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        pixelModelGS m = systemModel();
        learnFrom(m, 100, 100, 100);
        learnFrom(m, c.second[0], c.second[1], c.second[2]);
        // Keep feeding the first colour until the second mode drops out of
        // the background (its weight becomes 1/n).
        while (m.backgroundModes() != 1)
            ASSERT_EQ(learnFrom(m, 100, 100, 100), 1.0f);
        ASSERT_EQ(m.modeCount(), 2);
        // A match at rank 1 is not background, so it scores 0.5. Grey 80 is also a shadow of the
        // grey-100 background mode, so it scores 0.8 instead.
        EXPECT_EQ(scoreOf(m, c.second[0], c.second[1], c.second[2]), c.score);
        EXPECT_EQ(m.matchedPosition(), 1);
        EXPECT_EQ(m.lastShadow(), c.shadow);
    }
}

// 108 is a squared distance of 64 from 100, beyond 36, so it gets its own mode. Both modes have
// weight 0.5 and deviation 2, so their ratios are equal and slot 0 keeps rank 0.
TEST(pixelModelGSClassification, FirstMatchingPositionWins) {
    pixelModelGS m = systemModel();
    learnFrom(m, 100, 100, 100);
    learnFrom(m, 108, 100, 100); // 8 away: a second mode
    ASSERT_EQ(m.modeCount(), 2);
    // 104 is within 6 of both means.
    EXPECT_EQ(scoreOf(m, 104, 100, 100), 1.0f);
    EXPECT_EQ(m.matchedPosition(), 0);
}

// While learning, each weight is the mode's share of the samples (5, 4 and 1 of 10), because rate
// is 1/learnCount at every step.
TEST(pixelModelGSBackground, CrossingModeBelongsToTheBackground) {
    // Ranked weights 0.4, 0.5, 0.1 (cumulative 0.4, 0.9, 1.0): the mode whose
    // weight crosses the threshold is the last background mode; a threshold
    // never reached makes every mode background, one of 0 none.
    const struct {
        float threshold;
        int modes;
    } cases[] = {{0.8f, 2}, {0.3f, 1}, {0.5f, 2}, {0.95f, 3}, {0.0f, 0}, {2.0f, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        pixelModelGS m(3, 5, 3.0f, 0.001f, c.threshold, 2.0f, 0.7f);
        const float colours[3][3] = {{10, 10, 10}, {100, 100, 100}, {200, 200, 200}};
        const int counts[3] = {5, 4, 1};
        for (int i = 0; i < 3; ++i)
            for (int n = 0; n < counts[i]; ++n)
                learnFrom(m, colours[i][0], colours[i][1], colours[i][2]);
        // Repeated identical samples narrow a mode, so the second colour (four
        // samples from a narrower start) outranks the first: ranked weights
        // 0.4, 0.5, 0.1.
        ASSERT_EQ(m.modeCount(), 3);
        ASSERT_EQ(m.mean(m.order(0), 0), 100.0f);
        ASSERT_NEAR(m.weight(m.order(0)), 0.4, 1e-6);
        ASSERT_NEAR(m.weight(m.order(1)), 0.5, 1e-6);
        ASSERT_NEAR(m.weight(m.order(2)), 0.1, 1e-6);
        EXPECT_EQ(m.backgroundModes(), c.modes);
    }
}

TEST(pixelModelGSLearning, PhaseEndsExactlyAtTheThousandthUpdate) {
    pixelModelGS m = systemModel();
    // Two alternating colours of one mode keep moving its mean and deviation.
    auto colour = [](int n) { return n % 2 ? 103.0f : 100.0f; };
    // The first sample creates the mode; the loop then matches it until learnCount reaches 998, so
    // matchCount counts those same 998 samples.
    learnFrom(m, colour(0), 50, 50);
    int n = 1;
    while (m.learnCount() < 998) {
        ASSERT_EQ(learnFrom(m, colour(n), 50, 50), 1.0f);
        ++n;
    }
    ASSERT_EQ(m.modeCount(), 1);
    ASSERT_EQ(m.matchCount(0), 998u);

    // The 999th still averages with rho = 1/999.
    {
        // The expectation is worked out with the same double formula and float roundings that
        // update uses.
        const float s = colour(n++);
        const double rho = 1.0 / 999.0;
        const float oldMean = m.mean(0, 0);
        const double oldDeviation = m.deviation(0);
        const float expectedMean = float(rho * s + (1.0 - rho) * double(oldMean));
        const double d = double(s) - double(expectedMean);
        const float expectedDeviation =
            float(std::sqrt((1.0 - rho) * (oldDeviation * oldDeviation) + rho * (d * d)));
        ASSERT_EQ(learnFrom(m, s, 50, 50), 1.0f);
        EXPECT_EQ(m.learning(), 1);
        EXPECT_EQ(m.rate(), float(1.0 / 999.0));
        EXPECT_EQ(m.matchCount(0), 999u);
        EXPECT_EQ(m.mean(0, 0), expectedMean);
        EXPECT_NE(m.mean(0, 0), oldMean);
        EXPECT_EQ(m.deviation(0), expectedDeviation);
    }
    // The 1000th switches to the fixed rate and leaves mean and deviation.
    for (int later = 0; later < 3; ++later) {
        const float oldMean = m.mean(0, 0);
        const float oldDeviation = m.deviation(0);
        ASSERT_EQ(learnFrom(m, colour(n++), 50, 50), 1.0f);
        EXPECT_EQ(m.learning(), 0);
        EXPECT_EQ(m.rate(), 0.001f);
        EXPECT_EQ(m.learnCount(), 1000u);
        EXPECT_EQ(m.matchCount(0), 999u);
        EXPECT_EQ(m.mean(0, 0), oldMean);
        EXPECT_EQ(m.deviation(0), oldDeviation);
        EXPECT_EQ(m.weight(0), float(0.999 * 1.0 + 0.001));
    }
}

TEST(pixelModelGSLearning, MatchedModeDoesNotPassAnEqualRatio) {
    pixelModelGS m = systemModel();
    // Sequence: A = (200,10,10) alone; B = (10,200,10) enters and then matches, narrowing to
    // deviation sqrt(2); C = grey enters at learnCount 4 with rate 0.25, giving weights B 0.5, A
    // 0.25, C 0.25.
    learnFrom(m, 200, 10, 10);
    learnFrom(m, 10, 200, 10);
    learnFrom(m, 10, 200, 10);
    learnFrom(m, 100, 100, 100);
    // The second match of (100, 100, 100) lifts its mode to weight 0.4 and
    // deviation sqrt(2): exactly the ratio of the mode above it.
    EXPECT_EQ(scoreOf(m, 100, 100, 100), 1.0f); // weights 0.5, 0.25, 0.25: all background
    ASSERT_EQ(m.matchedPosition(), 1);
    const int matched = m.order(1);
    const int above = m.order(0);
    // At rate 1/5 the matched weight 0.25 becomes 0.8·0.25 + 0.2 = 0.4, while the leader B's 0.5
    // becomes 0.8·0.5 = 0.4. Both then have deviation sqrt(2), so their ratios tie and the strict
    // comparison keeps B in front.
    m.update();
    ASSERT_EQ(m.ratio(matched), m.ratio(above));
    EXPECT_EQ(m.order(0), above);
    EXPECT_EQ(m.order(1), matched);
}

TEST(pixelModelGSLearning, NewModeTakesTheLargestDeviation) {
    pixelModelGS m = systemModel();
    learnFrom(m, 100, 100, 100);
    // Mean 102.5 and deviation sqrt(0.5·4 + 0.5·6.25) ≈ 2.26, as traced in update.
    learnFrom(m, 105, 100, 100); // widens mode 0 beyond 2
    const float wide = m.deviation(0);
    ASSERT_GT(wide, 2.0f);
    EXPECT_EQ(m.newDeviation(), wide);
    learnFrom(m, 10, 10, 10);
    EXPECT_EQ(m.deviation(1), wide);
    // Repeating mode 0's colour narrows it; the maximum follows it down to
    // the larger of the two.
    for (int i = 0; i < 20; ++i)
        learnFrom(m, 102.5f, 100, 100);
    EXPECT_LT(m.deviation(0), wide);
    EXPECT_EQ(m.newDeviation(), std::max(m.deviation(0), m.deviation(1)));
}

TEST(pixelModelGSReplacement, FullModelReplacesTheLastPlacedMode) {
    // Two slots. A gets 21 matched samples spread ±3 and becomes heavy but wide; B gets 16
    // identical ones. B's smaller deviation outranks A despite its lower weight.
    pixelModelGS m(3, 2, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f);
    // Mode A: many spread samples, high weight but wide.
    learnFrom(m, 100, 100, 100);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(learnFrom(m, i % 2 ? 103.0f : 97.0f, 100, 100), 1.0f);
    // Mode B: one repeated colour, narrow, fewer samples.
    for (int i = 0; i < 16; ++i)
        learnFrom(m, 10, 200, 10);
    ASSERT_EQ(m.modeCount(), 2);
    const int last = m.order(1);
    const int first = m.order(0);
    // Precondition: the last-placed mode is the heavier one.
    ASSERT_GT(m.weight(last), m.weight(first));
    ASSERT_EQ(m.mean(last, 0) > 50.0f, true);

    // All 37 updates happened while learning. The replacement adds 1 and removes A's 21 matches,
    // leaving learnCount 17 and rate 1/17.
    const std::uint32_t countBefore = m.learnCount();
    const std::uint32_t lastCount = m.matchCount(last);
    const float oldWeight = m.weight(last);
    const float firstWeight = m.weight(first);
    const float firstRatio = m.ratio(first);
    const float firstDeviation = m.deviation(first);

    EXPECT_EQ(learnFrom(m, 30, 30, 250), 0.0f);

    const std::uint32_t learnt = countBefore + 1 - lastCount;
    const float rate = float(1.0 / double(learnt));
    // B held 1 - oldWeight of the total; f rescales it to 1 - rate so that the weights sum to 1
    // with the new mode at rate.
    const float f = float((1.0 - double(rate)) / (1.0 - double(oldWeight)));
    EXPECT_EQ(m.modeCount(), 2);
    EXPECT_EQ(m.learnCount(), learnt);
    EXPECT_EQ(m.rate(), rate);
    EXPECT_EQ(m.matchCount(last), 1u);
    EXPECT_EQ(m.mean(last, 0), 30.0f);
    EXPECT_EQ(m.mean(last, 2), 250.0f);
    EXPECT_EQ(m.weight(last), rate);
    // The replaced mode held the largest deviation; the rest's maximum is taken.
    EXPECT_EQ(m.newDeviation(), firstDeviation);
    EXPECT_EQ(m.deviation(last), firstDeviation);
    EXPECT_EQ(m.ratio(last), float(double(rate) / double(firstDeviation)));
    EXPECT_EQ(m.weight(first), float(double(firstWeight) * double(f)));
    EXPECT_EQ(m.ratio(first), float(double(firstRatio) * double(f)));
    // The new mode's weight of 1/17 over the largest deviation keeps its ratio below B's, so it
    // stays last.
    EXPECT_EQ(m.order(0), first);
    EXPECT_EQ(m.order(1), last);
    EXPECT_NEAR(weightSum(m), 1.0, 1e-6);
}

TEST(pixelModelGSRenormalisation, WeightsSumToOneBeforeTheHundredThousandthFoldIn) {
    pixelModelGS m = systemModel();
    // Seeded so the run, and the mode layout it produces, is the same on every execution.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.5f, 1.5f);
    // A mostly stable colour with an occasional other one.
    for (int n = 0; n < 99999; ++n) {
        if (n % 97 == 0)
            learnFrom(m, 30, 60, 90);
        else
            learnFrom(m, 120 + noise(random), 80 + noise(random), 40 + noise(random));
    }
    // One update short of renormalisation; the next update renormalises before folding in.
    ASSERT_EQ(m.updateCount(), 99999);
    ASSERT_EQ(m.learning(), 0);
    ASSERT_GE(m.modeCount(), 2);

    const float s[3] = {120, 80, 40};
    m.probability(s);
    ASSERT_EQ(m.matchedPosition(), 0);
    const int n = m.modeCount();
    // The expectation is built by normalising the current weights and recomputing ratios from
    // them, as renormalise does, and then applying one step at rate 0.001.
    std::vector<float> w(5), ratio(5);
    double total = 0;
    for (int r = 0; r < n; ++r)
        total += m.weight(m.order(r));
    for (int r = 0; r < n; ++r) {
        const int k = m.order(r);
        w[k] = float(double(m.weight(k)) / total);
        ratio[k] = float(double(w[k]) / double(m.deviation(k)));
    }
    const int matched = m.order(0);
    const double keep = 1.0 - 0.001;
    m.update();
    EXPECT_EQ(m.updateCount(), 0);
    for (int r = 0; r < n; ++r) {
        const int k = m.order(r);
        if (k == matched) {
            EXPECT_EQ(m.weight(k), float(keep * double(w[k]) + double(0.001f)));
            EXPECT_EQ(m.ratio(k), float(double(m.weight(k)) / double(m.deviation(k))));
        } else {
            EXPECT_EQ(m.weight(k), float(keep * double(w[k])));
            EXPECT_EQ(m.ratio(k), float(keep * double(ratio[k])));
        }
    }
}

TEST(pixelModelGSRenormalisation, EmptiedModesLeaveBeforeTheSampleIsFoldedIn) {
    // With rate 1 after the learning phase a mode that is not matched drops
    // to weight 0 at once.
    pixelModelGS m(3, 2, 3.0f, 1.0f, 0.8f, 2.0f, 0.7f);
    learnFrom(m, 100, 100, 100);
    learnFrom(m, 10, 10, 10);
    ASSERT_EQ(m.learning(), 0);
    ASSERT_EQ(m.modeCount(), 2);
    while (m.updateCount() < 99999)
        learnFrom(m, 10, 10, 10);
    const int empty = m.order(1);
    ASSERT_EQ(m.weight(empty), 0.0f);
    ASSERT_EQ(m.mean(empty, 0), 100.0f);

    // The emptied mode is removed first, so the new colour finds room and
    // the mode of (10, 10, 10) stays.
    EXPECT_EQ(learnFrom(m, 200, 50, 50), 0.0f);
    EXPECT_EQ(m.updateCount(), 0);
    EXPECT_EQ(m.modeCount(), 2);
    EXPECT_EQ(m.mean(empty, 0), 200.0f);
    EXPECT_EQ(m.weight(empty), 1.0f);
    EXPECT_EQ(m.order(0), empty);
    const int other = m.order(1);
    EXPECT_EQ(m.mean(other, 0), 10.0f);
    EXPECT_EQ(m.weight(other), 0.0f);
}

TEST(pixelModelGSRenormalisation, ZeroDeviationsAreRaisedToTheFloor) {
    // With a zero initial deviation nothing ever matches, until the
    // renormalisation raises the deviations.
    pixelModelGS m(3, 2, 3.0f, 0.001f, 0.8f, 0.0f, 0.7f);
    for (int n = 0; n < 99999; ++n)
        ASSERT_EQ(learnFrom(m, n % 2 ? 50.0f : 150.0f, 60, 70), 0.0f);
    ASSERT_EQ(m.deviation(0), 0.0f);
    ASSERT_EQ(m.deviation(1), 0.0f);
    ASSERT_EQ(m.newDeviation(), 0.0f);
    EXPECT_EQ(learnFrom(m, 250, 60, 70), 0.0f);
    EXPECT_EQ(m.updateCount(), 0);
    EXPECT_EQ(m.deviation(0), float(1e-15));
    EXPECT_EQ(m.deviation(1), float(1e-15));
    EXPECT_EQ(m.newDeviation(), float(1e-15));
    // An exact repeat now lies within lambda times the floor.
    EXPECT_NE(scoreOf(m, 250, 60, 70), 0.0f);
    EXPECT_NE(m.matchedPosition(), -1);
}

TEST(pixelModelGSRenormalisation, RemovingTheMatchedModeTreatsTheSampleAsNew) {
    // Three slots at minRate 1: the grey mode is emptied but still live until the renormalisation.
    pixelModelGS m(3, 3, 3.0f, 1.0f, 0.8f, 2.0f, 0.7f);
    learnFrom(m, 100, 100, 100);
    learnFrom(m, 10, 10, 10);
    while (m.updateCount() < 99999)
        learnFrom(m, 10, 10, 10);
    // (100, 100, 100) still matches its emptied mode, which is removed by
    // the renormalisation of this very update.
    EXPECT_EQ(scoreOf(m, 100, 100, 100), 0.5f);
    const int emptied = m.order(m.matchedPosition());
    ASSERT_EQ(m.weight(emptied), 0.0f);
    // Renormalisation drops the matched mode, so update finds no position and adds the sample as a
    // new mode at rate 1.
    m.update();
    EXPECT_EQ(m.modeCount(), 2);
    for (int r = 0; r < 3; ++r) // order stays a permutation
        for (int q = r + 1; q < 3; ++q)
            EXPECT_NE(m.order(r), m.order(q));
    EXPECT_EQ(m.mean(m.order(0), 0), 100.0f);
    EXPECT_EQ(m.weight(m.order(0)), 1.0f);
    EXPECT_EQ(m.weight(m.order(1)), 0.0f);
}

// ---------------------------------------------------------------------------

TEST(pixelModelGSAssignmentDeathTest, SizeMismatchEndsTheProgram) {
    // A smaller K, a smaller D and a larger K; each assignment into the 3×5 model is expected to
    // exit with status 1 and print exactly this message.
    const struct {
        int D, K;
    } sources[] = {{3, 4}, {2, 5}, {3, 6}};
    for (const auto& source : sources) {
        SCOPED_TRACE(::testing::Message() << source.D << "x" << source.K);
        EXPECT_EXIT(
            {
                pixelModelGS cell = systemModel();
                const pixelModelGS other(source.D, source.K, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f);
                cell = other;
            },
            ::testing::ExitedWithCode(1), "^pixelModelGS::operator= Size mismatch!\n$");
    }
}

// A model with every slot in use and a shuffled ranking.
pixelModelGS trainedModel(int D, int K, unsigned seed) {
    // Rate 0.01 with colours in steps of 16, so colours recur; over 300 updates the slots fill and
    // some modes get replaced.
    pixelModelGS m(D, K, 3.0f, 0.01f, 0.8f, 2.0f, 0.7f);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> colour(0, 255);
    std::vector<float> s(D);
    for (int n = 0; n < 300; ++n) {
        for (float& v : s)
            v = float(colour(random) / 16 * 16);
        m.probability(s.data());
        m.update();
    }
    // A last classification leaves sample, matchedPosition and lastShadow set, so copies have to
    // carry them too.
    m.probability(s.data());
    return m;
}

TEST(pixelModelGSAssignment, CopiesEveryMemberAndSlotDeeply) {
    const struct {
        int D, K;
    } sizes[] = {{3, 5}, {3, 3}, {4, 7}, {1, 2}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.D << "x" << size.K);
        const pixelModelGS source = trainedModel(size.D, size.K, 11);
        // All slots are in use, so slot data that a copy failed to carry would show up.
        ASSERT_EQ(source.modeCount(), size.K);
        // Every parameter differs from the source, so an assignment that kept any of them would
        // fail the comparison.
        pixelModelGS target(size.D, size.K, 1.0f, 0.5f, 0.5f, 9.0f, 0.1f);
        target = source;
        EXPECT_TRUE(sameState(target, source));
        pixelModelGS constructed(source);
        EXPECT_TRUE(sameState(constructed, source));

        // Both copies go on learning on their own: identical to each other,
        // and the source stays untouched.
        pixelModelGS original = source;
        std::vector<float> s(size.D, 77.0f);
        for (int n = 0; n < 5; ++n) {
            target.probability(s.data());
            target.update();
            constructed.probability(s.data());
            constructed.update();
        }
        EXPECT_TRUE(sameState(target, constructed));
        // The source must be unchanged by the copies' learning, and the copies must have moved
        // away from it.
        EXPECT_TRUE(sameState(original, source));
        EXPECT_FALSE(sameState(target, source));

        // Assigning an empty model resets a trained one.
        const pixelModelGS empty(size.D, size.K, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f);
        // Assigning from a fresh model brings back its zeroed slots and parameters.
        target = empty;
        EXPECT_TRUE(sameState(target, empty));
    }
}

TEST(pixelModelGSAssignment, SelfAssignmentChangesNothing) {
    // K 5 is a size the construction test stores inline; 7 is larger.
    for (int K : {5, 7}) {
        pixelModelGS m = trainedModel(3, K, 5);
        const pixelModelGS before = m;
        pixelModelGS& alias = m;
        m = alias;
        EXPECT_TRUE(sameState(m, before));
    }
}

TEST(pixelModelGSAssignment, ModelWithoutStorageTakesTheSourceSize) {
    const pixelModelGS source = trainedModel(4, 6, 3);
    for (int D : {0, 3}) {
        // With K 0 the assignment takes the source's sizes instead of exiting, for D 0 and for D
        // 3.
        pixelModelGS target(D, 0, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f);
        target = source;
        EXPECT_EQ(target.channels(), 4);
        EXPECT_EQ(target.maxModes(), 6);
        EXPECT_TRUE(sameState(target, source));
    }
    // And into a model whose arrays fit inside the object.
    const pixelModelGS small = trainedModel(3, 5, 3);
    pixelModelGS target(4, 0, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f);
    target = small;
    EXPECT_TRUE(target.storedInline());
    EXPECT_TRUE(sameState(target, small));
}

TEST(pixelModelGSRobustness, ModelWithoutModeSlotsNeverMatches) {
    // No mode slots: every sample scores 0 and modeCount stays 0.
    pixelModelGS m(3, 0, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(learnFrom(m, 5, 5, 5), 0.0f);
    EXPECT_EQ(m.modeCount(), 0);
}

// ---------------------------------------------------------------------------
// Long random runs against the reference, for the system's sizes and others.

struct runCase {
    int D, K;
    float lambda, rate, backgroundWeight, initialDeviation, minBrightness;
    // steps counts calls to probability; about four in five are followed by an update.
    int steps;
    // Whether learning ends during the run. Replacing a mode lowers learnCount by the mode's
    // matchCount, so with a single slot the count keeps falling back and the phase does not end
    // within 5000 steps.
    bool expectPhaseEnd;
};

class pixelModelGSAgainstReference : public ::testing::TestWithParam<runCase> {};

TEST_P(pixelModelGSAgainstReference, AgreesBitForBitOnEveryStep) {
    const runCase c = GetParam();
    pixelModelGS model(c.D, c.K, c.lambda, c.rate, c.backgroundWeight, c.initialDeviation, c.minBrightness);
    referenceModel reference(c.D, c.K, c.lambda, c.rate, c.backgroundWeight, c.initialDeviation, c.minBrightness);
    // The seed depends on the sizes, so each case runs its own sequence.
    std::mt19937 random(1234u + unsigned(c.D * 10 + c.K));
    std::uniform_real_distribution<float> noise(-2.5f, 2.5f);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 99);
    // A few recurring colours, their shadows, and now and then something new.
    std::vector<std::vector<float>> colours(4, std::vector<float>(c.D));
    for (auto& colour : colours)
        for (float& v : colour)
            v = float(byte(random));
    std::vector<float> s(c.D);
    int checked = 0;
    int scores[4] = {}; // 0.0, 0.5, 0.8, 1.0
    // The draw p selects: 70% noisy colour 0, 10% a noisy colour from 1 to 3, 8% colour 0 darkened
    // to 0.8 (a shadow candidate), and 12% a random colour.
    for (int n = 0; n < c.steps; ++n) {
        const int p = pick(random);
        if (p < 70) {
            for (int j = 0; j < c.D; ++j)
                s[j] = colours[0][j] + noise(random);
        } else if (p < 80) {
            for (int j = 0; j < c.D; ++j)
                s[j] = colours[1 + p % 3][j] + noise(random);
        } else if (p < 88) {
            for (int j = 0; j < c.D; ++j)
                s[j] = colours[0][j] * 0.8f;
        } else {
            for (int j = 0; j < c.D; ++j)
                s[j] = float(byte(random));
        }
        const float got = model.probability(s.data());
        const float want = reference.probability(s.data());
        // Scores are compared bit for bit before any update, so a difference in matching shows up
        // at the step where it happens.
        ASSERT_TRUE(sameBits(got, want)) << "step " << n;
        ++scores[got == 0.0f ? 0 : got == 0.5f ? 1 : got == 0.8f ? 2 : 3];
        // Steps without an update still overwrite sample, matchedPosition and lastShadow in both
        // models, and the next probability replaces them.
        if (p % 5 != 0) { // most steps learn, some only classify
            model.update();
            reference.update();
        }
        // Full state is checked on every step of the first 5000, then on every 97th step and on
        // the last five.
        if (n < 5000 || n % 97 == 0 || n + 5 > c.steps) {
            ASSERT_TRUE(sameState(model, reference)) << "step " << n;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    // Every run must have gone through the interesting rules.
    EXPECT_GT(reference.replacements, 0);
    EXPECT_EQ(reference.phaseEnds, c.expectPhaseEnd ? 1 : 0);
    // Renormalisation happens at the 100000th update. At about four updates per five steps, 126000
    // steps give about 100800 updates and 20000 steps far fewer.
    EXPECT_EQ(reference.renormalisations, c.steps > 125000 ? 1 : 0);
    EXPECT_GT(scores[0], 0);
    // Scores of 1.0 and 0.8 need background modes. A score of 0.5 needs a non-background mode to
    // match, which one slot cannot provide.
    if (c.backgroundWeight > 0) {
        EXPECT_GT(scores[3], 0);
        EXPECT_GT(scores[2], 0);
        if (c.K > 1) {
            EXPECT_GT(scores[1], 0);
        }
    }
}

// The cases vary the sizes, lambda, rate, background weight, initial deviation and minimum
// brightness, and two of them run long enough to renormalise.
INSTANTIATE_TEST_SUITE_P(
    sizesAndParameters, pixelModelGSAgainstReference,
    ::testing::Values(runCase{3, 5, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f, 20000, true},
                      runCase{3, 5, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f, 126000, true}, // crosses one renormalisation
                      runCase{3, 3, 2.5f, 0.01f, 0.6f, 4.0f, 0.5f, 20000, true},
                      runCase{3, 1, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f, 5000, false}, // every new colour replaces
                      runCase{3, 5, 3.0f, 0.05f, 0.0f, 2.0f, 0.7f, 5000, true}, // no background at all
                      runCase{1, 2, 3.0f, 0.002f, 0.8f, 2.0f, 0.7f, 10000, true},
                      runCase{4, 7, 3.0f, 0.001f, 0.9f, 1.0f, 0.6f, 126000, true},
                      runCase{2, 5, 2.0f, 0.02f, 0.7f, 3.0f, 0.7f, 10000, true}));

// The most common update (the leading mode of a model with one or two
// modes matched) has a rare turn of its own, which the random runs above
// may miss: the matched mode widening so far that the second mode overtakes
// it. Two colours in turn, each sample up to 1.7 leading deviations off in
// every channel, are driven here step by step against the reference; with a
// background weight of one half, whether the mode now in front is the whole
// background turns on which one it is.
TEST(pixelModelGSAgainstReferenceTest, MatchedLeadingModeOvertakenByTheSecond) {
    std::mt19937 random(77);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int overtaken = 0;
    for (int run = 0; run < 300; ++run) {
        // Odd runs use a background weight of 0.8 and even runs 0.5.
        const float backgroundWeight = run % 2 ? 0.8f : 0.5f;
        pixelModelGS model(3, 5, 3.0f, 0.001f, backgroundWeight, 2.0f, 0.7f);
        referenceModel reference(3, 5, 3.0f, 0.001f, backgroundWeight, 2.0f, 0.7f);
        // The second colour's first channel is drawn between 70 and 130, so its distance from grey
        // varies from run to run.
        const float colours[2][3] = {{100, 100, 100}, {100.0f + 30 * unit(random), 160, 60}};
        for (int step = 0; step < 40; ++step) {
            // Offsets of up to 1.7 deviations in each of 3 channels give at most 3·1.7² = 8.67
            // squared deviations, inside lambda² = 9, so samples near a mode of about the leader's
            // deviation tend to match it while still widening it.
            const float reach = model.modeCount() > 0 ? model.deviation(model.order(0)) : 1.0f;
            float s[3];
            for (int j = 0; j < 3; ++j)
                s[j] = colours[step % 2][j] + 1.7f * reach * unit(random);
            ASSERT_TRUE(sameBits(model.probability(s), reference.probability(s))) << "run " << run << " step " << step;
            // Recorded before update, since update can reorder the modes.
            const bool leadOfTwo = model.matchedPosition() == 0 && model.modeCount() == 2;
            const int leader = model.order(0);
            model.update();
            reference.update();
            ASSERT_TRUE(sameState(model, reference)) << "run " << run << " step " << step;
            overtaken += leadOfTwo && model.order(0) != leader;
        }
    }
    EXPECT_GT(overtaken, 0) << "no matched leading mode was overtaken";
}

// The leading mode as a grid copies it: the background's first mode, or a
// deviation of zero that explains nothing; negative zero marks a model with
// no mode at all (a sweep then knows its score without a visit).
TEST(pixelModelGSTest, LeadIsTheFirstBackgroundModeOrAZeroThatMarksAnEmptyModel) {
    const float grey[3] = {100, 100, 100};
    pixelModelGS empty(3, 5, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign check below is what tells the empty
    // model apart.
    EXPECT_EQ(empty.lead().deviation, 0.0f);
    EXPECT_TRUE(std::signbit(empty.lead().deviation));
    EXPECT_FALSE(empty.lead().matches(grey, 3.0f));

    // A copy of the empty model that then learns grey; its lead takes the first background mode's
    // mean and deviation.
    pixelModelGS learnt = empty;
    learnt.probability(grey);
    learnt.update();
    EXPECT_EQ(learnt.lead().mean[0], 100.0f);
    EXPECT_EQ(learnt.lead().deviation, 2.0f);
    EXPECT_TRUE(learnt.lead().matches(grey, 3.0f));

    // Modes but no background: zero, not the empty model's mark.
    pixelModelGS noBackground(3, 5, 3.0f, 0.001f, 0.0f, 2.0f, 0.7f);
    // The first update sets backgroundModes to 1 directly; only the second one recounts with
    // weight 0 and finds no background mode.
    noBackground.probability(grey);
    noBackground.update();
    noBackground.probability(grey);
    noBackground.update();
    ASSERT_EQ(noBackground.backgroundModes(), 0);
    EXPECT_EQ(noBackground.lead().deviation, 0.0f);
    EXPECT_FALSE(std::signbit(noBackground.lead().deviation));
}

} // namespace
