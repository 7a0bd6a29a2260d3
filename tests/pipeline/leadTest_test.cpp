// The packed lead test of a scoring frame: on every code path it must give
// exactly what a model's own leading-mode test gives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "pipeline/leadTest.h"

namespace {

// A line of `rows` cells whose pixels lie 8 bytes apart (every second pixel),
// with a lead copy per cell.
struct column {
    // Every pixel byte starts as 0xEE, so the bytes `set` never writes (3 to 7 of each step) hold
    // a fixed non-zero filler. `planes` holds four float planes of one value per row: the three
    // lead means, then the lead deviation.
    explicit column(int rows)
        : pixels(static_cast<std::size_t>(rows) * pixelStep, 0xEE), planes(4, std::vector<float>(rows)) {}

    // Row j's pixel starts at byte j * 8, so a path that read the column as packed 4-byte pixels
    // would mix filler bytes into its colours.
    static constexpr std::ptrdiff_t pixelStep = 8;

    // Stores the colour in blue, green, red byte order, the same order `testFrame::poke` uses. It
    // copies the lead mode into row j of the four planes, so the packed test and the model see the
    // same numbers.
    void set(int j, std::uint8_t red, std::uint8_t green, std::uint8_t blue, pixelModelGS::leadMode lead) {
        std::uint8_t* p = &pixels[static_cast<std::size_t>(j) * pixelStep];
        p[0] = blue;
        p[1] = green;
        p[2] = red;
        for (int c = 0; c < 3; ++c)
            planes[c][j] = lead.mean[c];
        planes[3][j] = lead.deviation;
    }
    // The leadLine points into the planes' storage, so it stays valid only while this column lives
    // and its planes are not resized.
    leadLine leads() { return {{planes[0].data(), planes[1].data(), planes[2].data()}, planes[3].data()}; }
    // What the model itself decides for row j.
    bool modelSays(int j, float matchDeviations) {
        // The reference answer reads the same stored bytes the packed test reads.
        const std::uint8_t* p = &pixels[static_cast<std::size_t>(j) * pixelStep];
        // Turns the blue-green-red bytes back into a red, green, blue sample before asking the
        // model.
        const float sample[3] = {float(p[2]), float(p[1]), float(p[0])};
        // The model's own leading-mode test on row j is the answer every path must reproduce.
        return leads().at(j).matches(sample, matchDeviations);
    }

    std::vector<std::uint8_t> pixels;
    std::vector<std::vector<float>> planes;
};

// Every test runs once per path, so both paths are held to the same answers.
constexpr leadTestPath paths[] = {leadTestPath::widest, leadTestPath::baseline};
const char* name(leadTestPath path) { return path == leadTestPath::widest ? "widest" : "baseline"; }

// A pixel colour, a lead mode, the number of deviations allowed, and the expected verdict. In the
// first case the differences 3, 4 and 0 lie exactly 5 from the mean, and 5 is not explained, while
// 5.0000005 is: the limit itself stays outside.
struct edgeCase {
    const char* what;
    std::uint8_t red, green, blue;
    pixelModelGS::leadMode lead;
    float matchDeviations;
    bool explained;
};

// Cases where a rounding or a comparison done differently shows.
const edgeCase edges[] = {
    {"on the limit itself: 3-4-5, not inside", 103, 104, 100, {{100, 100, 100}, 5}, 1.0f, false},
    {"just inside the limit", 103, 104, 100, {{100, 100, 100}, 5.0000005f}, 1.0f, true},
    {"no background mode: deviation 0", 100, 100, 100, {{100, 100, 100}, 0}, 3.0f, false},
    {"a mean that is not a whole number", 10, 20, 30, {{10.4f, 19.6f, 30.25f}, 0.25f}, 3.0f, true},
    {"the same a little too far", 10, 20, 30, {{10.4f, 19.6f, 30.25f}, 0.2f}, 3.0f, false},
    {"a tiny mean: the difference rounds", 0, 0, 1, {{1e-30f, 0, 1}, 3.3e-31f}, 3.0f, false},
    {"a huge deviation", 255, 0, 255, {{0, 255, 0}, 3e38f}, 3.0f, true},
    {"a NaN deviation explains nothing", 1, 1, 1, {{1, 1, 1}, std::numeric_limits<float>::quiet_NaN()}, 3.0f, false},
};

TEST(leadTestTest, EdgeCasesGiveTheModelsOwnAnswerOnEveryPath) {
    for (const leadTestPath path : paths)
        for (const edgeCase& e : edges) {
            // The case on every row of a column long enough for the vector
            // part and the rows left over.
            column c(7);
            for (int j = 0; j < 7; ++j)
                c.set(j, e.red, e.green, e.blue, e.lead);
            // Checks the table against the model first, so a wrong expectation fails here and is
            // not blamed on a path.
            ASSERT_EQ(c.modelSays(0, e.matchDeviations), e.explained) << e.what;
            // 9 is neither 0 nor 1, so a row the path never wrote shows up in the comparison.
            std::vector<std::uint8_t> explained(7, 9);
            testLeadsOn(path, c.pixels.data(), column::pixelStep, c.leads(), e.matchDeviations, 0, 7,
                        explained.data());
            for (int j = 0; j < 7; ++j)
                EXPECT_EQ(explained[j], e.explained ? 1 : 0) << name(path) << ", " << e.what << ", row " << j;
        }
}

// Fixed seeds make every failing round repeat with the same columns.
TEST(leadTestTest, RandomColumnsAgreeWithTheModelRowByRowAndTouchOnlyTheirRows) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    // Means within 12 of the pixel, with deviations up to 5 times 3, make some rows fall inside
    // the limit and others outside.
    std::uniform_real_distribution<float> offset(-12.0f, 12.0f);
    std::uniform_real_distribution<float> deviation(0.0f, 5.0f);
    constexpr int rows = 61;
    for (const leadTestPath path : paths)
        for (int round = 0; round < 40; ++round) {
            column c(rows);
            for (int j = 0; j < rows; ++j) {
                const int r = byte(random), g = byte(random), b = byte(random);
                const pixelModelGS::leadMode lead{{r + offset(random), g + offset(random), b + offset(random)},
                                                  round % 5 == 0 ? 0.0f : deviation(random)};
                c.set(j, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b),
                      lead);
            }
            // Start and end anywhere, as the sweep's bands and frame edges do.
            const int begin = round % 6;
            const int end = rows - round % 4;
            std::vector<std::uint8_t> explained(rows, 9);
            int inside = 0;
            testLeadsOn(path, c.pixels.data(), column::pixelStep, c.leads(), 3.0f, begin, end,
                        explained.data());
            for (int j = 0; j < rows; ++j) {
                // Rows outside [begin, end) must keep their 9.
                if (j < begin || j >= end) {
                    ASSERT_EQ(explained[j], 9) << name(path) << ": row " << j << " outside the range was written";
                    continue;
                }
                ASSERT_EQ(explained[j], c.modelSays(j, 3.0f) ? 1 : 0) << name(path) << ", round " << round << ", row " << j;
                // Counts the explained rows in the range. A column where nothing matched would
                // agree with a test that always says no.
                inside += explained[j];
            }
            if (round % 5 != 0) {
                EXPECT_GT(inside, 0) << "the random column explained nothing: the comparison says little";
            }
        }
}

} // namespace
