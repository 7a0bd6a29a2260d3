// Models taught eight at a time must end up, bit for bit, as the model's own
// update leaves them, and their lead copies must be what lead() gives;
// models the wide step does not cover must be left for the caller untouched.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/modelState.h"
#include "toolkit/pixelModelLearningBatch.h"

namespace {

using testSupport::stateOf;

std::uint32_t pack(const float* rgb) {
    return static_cast<std::uint32_t>(rgb[0]) | static_cast<std::uint32_t>(rgb[1]) << 8 |
        static_cast<std::uint32_t>(rgb[2]) << 16;
}

// What the learning pass does for one cell without the wide step.
void learnOne(pixelModelGS& m, bool explained, const float* colour) {
    if (explained)
        m.takeLeadMatch(colour);
    else
        m.classifyFully(colour);
    m.update();
}

// A row of models in the states a grid meets: one steady colour (one mode),
// a second colour now and then (two modes), a first colour soon replaced by
// another (two modes, the second slot in first place), noise (full, modes in
// any slot); the system's parameters, a minimum rate that ends the learning
// phase at the 45th update, no background weight, a model whose arrays live
// on the heap, a model two updates before a renormalisation and an empty one.
struct modelRow {
    std::vector<pixelModelGS> models;
    std::mt19937 random{20261213};

    static pixelModelGS modelFor(int i) {
        switch (i % 9) {
        case 2: return pixelModelGS(3, 5, 2.5f, 0.0225f, 0.8f, 30.0f, 0.6f);
        case 5: return pixelModelGS(3, 5, 2.5f, 0.001f, 0.0f, 30.0f, 0.6f);
        case 7: return pixelModelGS(3, i % 2 ? 6 : 5, 2.5f, 0.001f, 0.8f, 30.0f, 0.6f);
        default: return pixelModelGS(3, 5, 2.5f, 0.001f, 0.3f + 0.2f * static_cast<float>(i % 4), 30.0f, 0.6f);
        }
    }

    explicit modelRow(int cells) {
        for (int i = 0; i < cells; ++i)
            models.push_back(modelFor(i));
        for (int step = 0; step < 30; ++step)
            for (int i = 1; i < cells; ++i) {
                float colour[3];
                colourFor(i, step, colour);
                feed(models[i], colour);
            }
        // Two updates short of a renormalisation, on its own steady colour:
        // it falls in a round that offers every cell.
        pixelModelGS& old = models[cells - 3];
        float steady[3];
        colourFor(cells - 3, 0, steady);
        while (old.updateCount() + 2 < 100000)
            feed(old, steady);
        // A single mode in slot 2: three colours, then the third alone until
        // the other two have decayed to nothing (a rate above one half
        // takes weights down to zero) and a renormalisation removed them.
        pixelModelGS& last = models[cells - 5] = pixelModelGS(3, 5, 2.5f, 0.6f, 0.8f, 30.0f, 0.6f);
        const float first[3] = {20, 20, 20}, second[3] = {120, 120, 120}, third[3] = {220, 220, 220};
        for (const float* colour : {first, second, third})
            feed(last, colour);
        for (int update = 0; update < 200000 && last.modeCount() > 1; ++update)
            feed(last, third);
    }

    static void feed(pixelModelGS& m, const float* colour) {
        m.probability(colour);
        m.update();
    }

    // The colour a cell sees at a step of its history: its kind by
    // position, small noise.
    void colourFor(int i, int step, float* colour) {
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<int> jitter(-2, 2);
        const int kind = i % 3;
        const int base = 40 + (i * 37) % 160;
        if (kind == 2 && i % 6 == 5) {
            for (int c = 0; c < 3; ++c)
                colour[c] = static_cast<float>(byte(random));
            return;
        }
        const bool replaced = i % 6 == 4;
        const int shift = (replaced ? step == 0 : kind == 1 && (step + i) % 3 == 0) ? 60 : 0;
        for (int c = 0; c < 3; ++c)
            colour[c] = static_cast<float>(std::clamp(base + shift + 10 * c + jitter(random), 0, 255));
    }
};

bool wideStepRuns() { return pixelModelLearningBatch::available(); }

// Rounds of learning frames over the row: every cell gets a colour of its
// history; the wide step takes the groups of eight with the cells whose
// lead copy explains the colour offered, the rest go one by one, and the
// same row learning one by one throughout must end in the same bits. Every
// other round offers every cell, as if each colour had matched the leading
// mode: that reaches states the step must refuse (no mode, several, arrays
// on the heap) and colours far from the mean, which move the ranking.
TEST(pixelModelLearningBatchTest, EightAtATimeEndsWhereOneByOneDoes) {
    if (!wideStepRuns())
        GTEST_SKIP() << "this processor has no eight-wide step; the models learn one by one";
    constexpr int cells = 8 * 27;
    modelRow wide(cells);
    modelRow one = wide;
    int taughtTotal = 0, twoModes = 0, secondSlotLeads = 0, exchanges = 0, phaseEnds = 0, afterPhase = 0,
        offeredButLeft = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<float> colours(3 * cells);
        std::vector<std::uint32_t> packed(cells);
        std::vector<bool> explained(cells), taughtCell(cells);
        for (int i = 0; i < cells; ++i) {
            wide.colourFor(i, 30 + round, &colours[3 * i]);
            packed[i] = pack(&colours[3 * i]);
            explained[i] = round % 2 == 1 ||
                wide.models[i].lead().matches(&colours[3 * i], wide.models[i].matchDeviations());
        }
        std::vector<float> leadPlanes[4];
        for (auto& plane : leadPlanes)
            plane.assign(cells, -1.0f);

        for (int first = 0; first < cells; first += 8) {
            unsigned offered = 0;
            std::vector<std::vector<std::uint32_t>> before;
            for (int n = 0; n < 8; ++n) {
                offered |= explained[first + n] ? 1u << n : 0u;
                before.push_back(stateOf(wide.models[first + n]));
            }
            const unsigned taught = pixelModelLearningBatch::learnLeadMatches(
                &wide.models[first], offered, &packed[first],
                {{&leadPlanes[0][first], &leadPlanes[1][first], &leadPlanes[2][first]}, &leadPlanes[3][first]});
            ASSERT_EQ(taught & ~offered, 0u) << "taught a model it was not offered, group " << first / 8;
            for (int n = 0; n < 8; ++n) {
                const int i = first + n;
                taughtCell[i] = taught >> n & 1;
                if (!taughtCell[i]) {
                    ASSERT_EQ(stateOf(wide.models[i]), before[n]) << "model " << i << " changed though not taught";
                    offeredButLeft += offered >> n & 1;
                    learnOne(wide.models[i], explained[i], &colours[3 * i]);
                }
            }
        }
        for (int i = 0; i < cells; ++i) {
            pixelModelGS& reference = one.models[i];
            const bool wasLearning = reference.learning();
            const int leadBefore = reference.order(0);
            if (taughtCell[i]) {
                ++taughtTotal;
                twoModes += reference.modeCount() == 2;
                secondSlotLeads += reference.order(0) == 1;
                afterPhase += !wasLearning;
            }
            learnOne(reference, explained[i], &colours[3 * i]);
            phaseEnds += taughtCell[i] && wasLearning && !reference.learning();
            exchanges += taughtCell[i] && reference.order(0) != leadBefore;
            ASSERT_EQ(stateOf(wide.models[i]), stateOf(reference)) << "model " << i << ", round " << round;
            if (!taughtCell[i])
                continue;
            const pixelModelGS::leadMode lead = reference.lead();
            const float copy[4] = {leadPlanes[0][i], leadPlanes[1][i], leadPlanes[2][i], leadPlanes[3][i]};
            const float expected[4] = {lead.mean[0], lead.mean[1], lead.mean[2], lead.deviation};
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(copy[c]), std::bit_cast<std::uint32_t>(expected[c]))
                    << "lead copy of model " << i << ", round " << round;
        }
    }
    // The rounds reached what the wide step must get right and what it
    // must leave alone.
    EXPECT_GT(taughtTotal, 3000);
    EXPECT_GT(twoModes, 100);
    EXPECT_GT(secondSlotLeads, 20);
    EXPECT_GT(exchanges, 20);
    EXPECT_GT(phaseEnds, 0);
    EXPECT_GT(afterPhase, 100);
    EXPECT_GT(offeredButLeft, 50);
    EXPECT_EQ(wide.models[cells - 3].updateCount(), 58) << "the model's renormalisation did not come in round 1";
    const modelRow fresh(cells);
    const pixelModelGS& slotTwo = fresh.models[cells - 5];
    EXPECT_TRUE(slotTwo.modeCount() == 1 && slotTwo.order(0) == 2) << "the model with a single mode in slot 2 is not";
}

} // namespace
