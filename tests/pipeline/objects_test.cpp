// findObjects on masks written directly.

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "pipeline/objects.h"
#include "pipeline/pipeline.h"
#include "toolkit/List.h"
#include "toolkit/binaryImage.h"
#include "pipelineTestSupport.h"

namespace {

// Both corners are included in the block. For example, {1, 1, 10, 5} covers 10 columns by 5 rows,
// which is 50 cells.
struct cellBlock {
    int x0, y0, x1, y1; // inclusive mask coordinates
    int size() const { return (x1 - x0 + 1) * (y1 - y0 + 1); }
};

class objectsTest : public ::testing::Test {
protected:
    // Each test starts from the reset pipeline state and settings, with the mask given geometry
    // (0, 0, 100, 80).
    void SetUp() override {
        startFresh();
        mask().setGeometry(0, 0, 100, 80);
    }
    // This is the same mask findObjects reads and clears, so what `paint` sets is what it sees.
    static binaryImage& mask() { return pipelineState().foregroundMask; }
    // Sets every cell of the block to 1. Blocks that touch or overlap join into one component.
    static void paint(const cellBlock& block) {
        for (int y = block.y0; y <= block.y1; ++y)
            for (int x = block.x0; x <= block.x1; ++x)
                mask().set(x, y, 1);
    }
    static objectRecord* records() { return pipelineState().objectRecords; }
};

// With only three components, records 3 and 4 must be left as they were: the marker shows they
// were not overwritten.
TEST_F(objectsTest, RecordsFollowDecreasingSizeAndKeepOlderContentsBeyond) {
    const objectRecord marker{1, 2, 3, 4, 5};
    records()[3] = marker;
    records()[4] = marker;
    // 50, 300 and 120 pixels.
    paint({1, 1, 10, 5});   // 50
    // 20 columns by 15 rows is 300 cells.
    paint({20, 1, 39, 15}); // 300
    // 12 columns by 10 rows is 120 cells.
    paint({50, 1, 61, 10}); // 120
    findObjects();
    EXPECT_EQ(records()[0].size, 300.0f);
    EXPECT_EQ(records()[1].size, 120.0f);
    EXPECT_EQ(records()[2].size, 50.0f);
    for (int k = 3; k < 5; ++k) {
        EXPECT_EQ(records()[k].x, marker.x);
        EXPECT_EQ(records()[k].size, marker.size);
    }
    // After findObjects the component list is empty, including components that did not make it
    // into a record.
    EXPECT_EQ(pipelineState().componentList.count, 0);
}

TEST_F(objectsTest, EqualSizesGoToTheComponentFoundLater) {
    struct row {
        const char* what;
        cellBlock first, later; // "first" is met first by the seed scan
    } table[] = {
        {"further right", {1, 1, 8, 10}, {41, 1, 48, 10}},
        {"same seed column, further down", {11, 1, 18, 10}, {11, 41, 18, 50}},
    };
    // Each row restarts from fresh state and a cleared mask, so the two cases do not mix.
    for (const row& r : table) {
        startFresh();
        mask().setGeometry(0, 0, 100, 80);
        paint(r.first);
        paint(r.later);
        findObjects();
        SCOPED_TRACE(r.what);
        // A record's x is twice the block's mean column. For {41, 1, 48, 10} that is 41 + 48 = 89.
        const float laterX = static_cast<float>(r.later.x0 + r.later.x1); // 2 x mean
        const float laterY = static_cast<float>(r.later.y0 + r.later.y1);
        // Both blocks are 8 by 10, which is 80 cells, so only the order found decides which one
        // comes first.
        EXPECT_EQ(records()[0].size, 80.0f);
        EXPECT_EQ(records()[0].x, laterX);
        EXPECT_EQ(records()[0].y, laterY);
        EXPECT_EQ(records()[1].x, static_cast<float>(r.first.x0 + r.first.x1));
    }
}

TEST_F(objectsTest, SevenComponentsKeepTheFiveLargest) {
    const int sizes[] = {3, 7, 1, 6, 4, 5, 2}; // heights of 1-wide columns
    for (int c = 0; c < 7; ++c)
        paint({1 + 4 * c, 1, 1 + 4 * c, sizes[c]});
    findObjects();
    // The components of sizes 2 and 1 are dropped; the five largest are recorded in decreasing
    // size.
    const float expected[] = {7, 6, 5, 4, 3};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(records()[k].size, expected[k]) << "record " << k;
    EXPECT_EQ(pipelineState().componentList.count, 0);
    // Every mask cell is cleared, including those of the two dropped components.
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 80; ++y)
            ASSERT_EQ(mask().get(x, y), 0) << x << "," << y;
}

// With no component found, all five records must keep their earlier contents.
TEST_F(objectsTest, EmptyMaskLeavesAllRecords) {
    for (int k = 0; k < 5; ++k)
        records()[k] = {float(k), 1, 2, 3, float(10 * k)};
    findObjects();
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(records()[k].x, float(k));
        EXPECT_EQ(records()[k].size, float(10 * k));
    }
}

TEST_F(objectsTest, RecordGeometryIsInFramePixels) {
    // Mask columns 10..13, rows 20..21.
    paint({10, 20, 13, 21});
    // The block's mean cell (11.5, 20.5) doubles to (23, 41) in frame pixels. The block is 4 by 2,
    // so its size is 8 cells.
    findObjects();
    const objectRecord& r = records()[0];
    EXPECT_EQ(r.x, 23.0f);
    EXPECT_EQ(r.y, 41.0f);
    EXPECT_EQ(r.halfWidth, 6.0f);
    EXPECT_EQ(r.halfHeight, 3.0f);
    EXPECT_EQ(r.size, 8.0f);
}

// The 400 by 350 mask holds a 200 by 149 block of 29800 cells, more than the cap of 20000 cells
// for one component.
TEST_F(objectsTest, RegionBeyondTheComponentCapFillsSeveralRecords) {
    mask().setGeometry(0, 0, 400, 350);
    paint({1, 1, 200, 149}); // 29800 pixels
    findObjects();
    EXPECT_EQ(records()[0].size, 20000.0f);
    float total = 0;
    for (int k = 0; k < 5; ++k) {
        EXPECT_LE(records()[k].size, 20000.0f);
        total += records()[k].size;
    }
    EXPECT_GT(records()[1].size, 0.0f) << "the rest comes out as further components";
    // The pieces never add up to more than the block, and the total can be smaller.
    EXPECT_LE(total, 29800.0f);
    EXPECT_EQ(pipelineState().componentList.count, 0);
}

// The five largest picked the plain way, as the order is defined: walk the
// list from the newest to the oldest, take the first strictly largest,
// remove it, walk again.
std::vector<objectRecord> pickedByRepeatedWalks(List& components) {
    std::vector<objectRecord> records;
    while (components.count != 0 && records.size() < 5) {
        // Starts at the newest component and steps back count times. The strict `>` keeps the
        // first largest met from the back, which is the newest among equal sizes.
        components.last();
        int bestSize = 0, bestStepsFromBack = 0;
        for (int step = 0; step < components.count; ++step) {
            if (components.current->value.xs.size > bestSize) {
                bestSize = components.current->value.xs.size;
                bestStepsFromBack = step;
            }
            components.previous();
        }
        // Walks back the same number of steps again to stand on the chosen component.
        components.last();
        for (int step = 0; step < bestStepsFromBack; ++step)
            components.previous();
        pointSet& p = components.current->value;
        // Builds the record as findObjects is expected to: twice the means, six times the spreads,
        // and the size in cells.
        records.push_back({static_cast<float>(2 * p.meanX()), static_cast<float>(2 * p.meanY()),
                           static_cast<float>(6 * p.spreadX()), static_cast<float>(6 * p.spreadY()),
                           static_cast<float>(bestSize)});
        // Removes the chosen component so the next walk finds the next largest.
        components.remove();
    }
    return records;
}

TEST_F(objectsTest, RandomMasksGiveTheRecordsOfRepeatedWalks) {
    // Specks and blocks of few distinct sizes, so that ties are common.
    std::mt19937 random(20261213);
    for (int round = 0; round < 40; ++round) {
        startFresh();
        mask().setGeometry(0, 0, 60, 40);
        // Up to 29 blocks, each 1 to 3 cells on a side, within the 60 by 40 mask. Few distinct
        // sizes make ties common.
        const int blocks = static_cast<int>(random() % 30);
        for (int b = 0; b < blocks; ++b) {
            const int x = 1 + static_cast<int>(random() % 55), y = 1 + static_cast<int>(random() % 35);
            const int w = static_cast<int>(random() % 3), h = static_cast<int>(random() % 3);
            paint({x, y, x + w, y + h});
        }
        // Finds the components on a copy, leaving the pipeline's mask intact for findObjects.
        binaryImage copy = mask();
        List components;
        copy.findComponents(20000, components, 2);
        const std::vector<objectRecord> expected = pickedByRepeatedWalks(components);
        findObjects();
        // Only as many records as there were components are compared. Records beyond those keep
        // older contents.
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const objectRecord& got = records()[k];
            EXPECT_EQ(got.x, expected[k].x) << "round " << round << ", record " << k;
            EXPECT_EQ(got.y, expected[k].y) << "round " << round << ", record " << k;
            EXPECT_EQ(got.halfWidth, expected[k].halfWidth) << "round " << round << ", record " << k;
            EXPECT_EQ(got.halfHeight, expected[k].halfHeight) << "round " << round << ", record " << k;
            EXPECT_EQ(got.size, expected[k].size) << "round " << round << ", record " << k;
        }
    }
}

} // namespace
