// Models classified four at a time must score and end up, bit for bit, as
// the per-model classification leaves them, whatever state each model is in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/modelState.h"
#include "toolkit/pixelModelBatch.h"

namespace {

using path = pixelModelBatch::path;
using testSupport::stateOf;

// A line of models in many states: the system's parameters, a minimum rate
// that ends the learning phase after about twenty updates, four modes, no
// background weight, and one model whose arrays live on the heap. Some
// models are taken to the edge of a renormalisation or of the phase's end.
struct modelLine {
    std::vector<pixelModelGS> models;
    std::vector<float> planes[3];
    std::mt19937 random{20261213};

    explicit modelLine(int cells) {
        for (int i = 0; i < cells; ++i) {
            switch (i % 7) {
            case 3: models.emplace_back(3, 5, 3.0f, 0.05f, 0.8f, 2.0f, 0.7f); break;
            case 4: models.emplace_back(3, 4, 2.5f, 0.001f, 0.6f, 4.0f, 0.5f); break;
            case 5: models.emplace_back(3, i % 2 ? 6 : 5, 3.0f, 0.001f, i % 2 ? 0.8f : 0.0f, 2.0f, 0.7f); break;
            default: models.emplace_back(3, 5, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f); break;
            }
        }
        for (auto& p : planes)
            p.assign(cells, 0.0f);
        // Histories: a third of the models see one steady colour (they keep
        // a single mode), the others a few colours of their own.
        for (int step = 0; step < 60; ++step)
            for (int i = 0; i < cells; ++i) {
                drawSample(i, step % 9 == 0 ? 40.0f : 3.0f);
                pixelModelGS& m = models[i];
                m.probability(sampleAt(i));
                if (step % 2 == 0 || i % 5 == 0)
                    m.update();
            }
        // One model one update short of the phase's end, one just before a
        // renormalisation.
        ageUntil(models[14], [](const pixelModelGS& m) { return m.learnCount() + 1 >= 1000; });
        ageUntil(models[15], [](const pixelModelGS& m) { return m.updateCount() + 1 >= 100000; });
    }

    void ageUntil(pixelModelGS& m, bool (*done)(const pixelModelGS&)) {
        const float colour[3] = {90.0f, 120.0f, 60.0f};
        while (!done(m)) {
            m.probability(colour);
            m.update();
        }
    }

    // A colour near one of the model's modes, a darker one (a shadow
    // candidate) or an unrelated one; a steady cell's (every third)
    // always its leading mode's.
    void drawSample(int i, float noise) {
        const bool steady = i % 3 == 0;
        const pixelModelGS& m = models[i];
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::normal_distribution<float> jitter(0.0f, noise);
        float base[3] = {unit(random) * 255, unit(random) * 255, unit(random) * 255};
        const float pick = steady ? 0.0f : unit(random);
        if (m.modeCount() > 0 && pick < 0.85f) {
            // Mostly the leading mode, which the lead copy may explain.
            const int position = pick < 0.55f ? 0 : static_cast<int>(unit(random) * m.modeCount()) % m.modeCount();
            const int k = m.order(position);
            const float darker = pick > 0.7f ? 0.6f + 0.45f * unit(random) : 1.0f;
            for (int c = 0; c < 3; ++c)
                base[c] = m.mean(k, c) * darker;
        }
        for (int c = 0; c < 3; ++c)
            planes[c][i] = std::clamp(std::round(base[c] + (steady ? 0.0f : jitter(random))), 0.0f, 255.0f);
    }
    const float* sampleAt(int i) {
        sample[0] = planes[0][i];
        sample[1] = planes[1][i];
        sample[2] = planes[2][i];
        return sample;
    }
    pixelModelBatch::samplePlanes samples() const { return {{planes[0].data(), planes[1].data(), planes[2].data()}}; }
    float sample[3];
};

bool vectorsRun() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

::testing::AssertionResult sameModels(const modelLine& a, const modelLine& b) {
    for (std::size_t i = 0; i < a.models.size(); ++i)
        if (stateOf(a.models[i]) != stateOf(b.models[i]))
            return ::testing::AssertionFailure() << "model " << i << " differs";
    return ::testing::AssertionSuccess();
}

// Rounds of frames: every round draws new colours and classifies the cells
// whose leading mode does not explain them (those the sweep hands over) in a
// shuffled order on both paths; on every second round the models then learn
// from the colours, so their states move on (more modes, the end of the
// learning phase, a renormalisation).
TEST(pixelModelBatchTest, FourAtATimeEndsWhereOneByOneDoes) {
    if (!vectorsRun())
        GTEST_SKIP() << "this processor has no vector path; the batches run one by one";
    constexpr int cells = 203; // not a multiple of four: the last cells go one by one
    modelLine wide(cells);
    int classified = 0, shadows = 0, nonBackground = 0;
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < cells; ++i)
            wide.drawSample(i, round % 4 == 0 ? 12.0f : 0.5f);
        modelLine one = wide;
        std::vector<std::int16_t> others;
        for (int i = 0; i < cells; ++i)
            if (!wide.models[i].lead().matches(wide.sampleAt(i), wide.models[i].matchDeviations()))
                others.push_back(static_cast<std::int16_t>(i));
        std::shuffle(others.begin(), others.end(), wide.random);

        std::vector<float> wideScores(others.size()), oneScores(others.size());
        pixelModelBatch::classifyOn(path::widest, wide.models.data(), others.data(), static_cast<int>(others.size()),
                                    wide.samples(), wideScores.data());
        pixelModelBatch::classifyOn(path::oneByOne, one.models.data(), others.data(), static_cast<int>(others.size()),
                                    one.samples(), oneScores.data());
        ASSERT_EQ(wideScores, oneScores) << "round " << round;
        ASSERT_TRUE(sameModels(wide, one)) << "round " << round;
        shadows += static_cast<int>(std::count(oneScores.begin(), oneScores.end(), 0.8f));
        nonBackground += static_cast<int>(std::count(oneScores.begin(), oneScores.end(), 0.5f));
        classified += static_cast<int>(others.size());

        if (round % 2 == 0)
            for (int i = 0; i < cells; ++i) {
                wide.models[i].probability(wide.sampleAt(i));
                wide.models[i].update();
            }
    }
    // The rounds reached every outcome the kernel handles.
    EXPECT_GT(classified, 1000);
    EXPECT_GT(shadows, 20);
    EXPECT_GT(nonBackground, 20);
    EXPECT_EQ(wide.models[14].learning(), 0) << "the model at the end of its learning phase did not learn";
    EXPECT_LT(wide.models[15].updateCount(), 1000) << "the model before its renormalisation did not learn";
}

} // namespace

namespace {

// Colours on the edges of the rules, against one background mode with
// deviation 2 (lambda 3, minimum brightness 0.7); each case fills a whole
// batch of four, so it takes the vector path. The last two are darker
// colours near a mean's direction whose verdict turns on rounding the mean's
// length, or the projection on it, to single precision: done in double
// throughout, the first would count as a shadow and the second would not.
struct edgeCase {
    const char* what;
    float background[3];
    float colour[3];
    float score;
};
const edgeCase edges[] = {
    {"within the mode", {100, 100, 100}, {99, 99, 99}, 1.0f},
    {"squared distance 35: a match", {100, 100, 100}, {105, 103, 100}, 1.0f},
    {"squared distance 36, exactly lambda deviations: no match", {100, 100, 100}, {106, 100, 100}, 0.0f},
    {"a shadow, brightness 0.8", {100, 100, 100}, {80, 80, 80}, 0.8f},
    {"too dark for a shadow, brightness 0.69", {100, 100, 100}, {69, 69, 69}, 0.0f},
    {"brighter than the mean: never a shadow", {100, 100, 100}, {120, 120, 120}, 0.0f},
    {"darker but off the mean's direction", {100, 100, 100}, {80, 60, 80}, 0.0f},
    {"the mean's length in single precision decides", {130, 155, 155}, {91, 109, 108}, 0.0f},
    {"the projection in single precision decides", {65, 87, 74}, {44, 61, 53}, 0.8f},
};

TEST(pixelModelBatchTest, EdgesOfTheRulesScoreAsTheModelSays) {
    for (const path p : {path::widest, path::oneByOne})
        for (const edgeCase& e : edges) {
            std::vector<pixelModelGS> models(4, pixelModelGS(3, 5, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f));
            for (pixelModelGS& m : models) {
                m.probability(e.background);
                m.update();
            }
            const std::vector<float> plane[3] = {std::vector<float>(4, e.colour[0]), std::vector<float>(4, e.colour[1]),
                                                 std::vector<float>(4, e.colour[2])};
            const std::int16_t cells[4] = {0, 1, 2, 3};
            float scores[4];
            pixelModelBatch::classifyOn(p, models.data(), cells, 4, {{plane[0].data(), plane[1].data(), plane[2].data()}},
                                        scores);
            for (int l = 0; l < 4; ++l) {
                EXPECT_EQ(scores[l], e.score) << e.what;
                EXPECT_EQ(models[l].lastShadow(), e.score == 0.8f ? 1 : 0) << e.what;
                EXPECT_EQ(models[l].matchedPosition(), e.score == 1.0f ? 0 : -1) << e.what;
            }
        }
}

} // namespace
