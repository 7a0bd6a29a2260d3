// The process-wide pipeline state: its start values and the reset that
// restores them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "messaging/recordingTransport.h"
#include "pipeline/pipeline.h"
#include "pipelineTestSupport.h"

namespace {

void expectStartState() {
    pipelineStateRecord& s = pipelineState();
    EXPECT_EQ(s.frameCounter, 1);
    EXPECT_EQ(s.gridWidth, 0);
    EXPECT_EQ(s.gridHeight, 0);
    EXPECT_EQ(s.foregroundMask.width, 400);
    EXPECT_EQ(s.foregroundMask.height, 350);
    EXPECT_EQ(s.foregroundMask.size, 400 * 350);
    for (int k = 0; k < s.foregroundMask.size; ++k)
        ASSERT_EQ(s.foregroundMask.data[k], 0) << "mask byte " << k;
    EXPECT_EQ(s.componentList.count, 0);
    for (const objectRecord& r : s.objectRecords) {
        EXPECT_EQ(r.x, 0.0f);
        EXPECT_EQ(r.size, 0.0f);
    }
    EXPECT_EQ(s.targetIndex, 0);
    EXPECT_EQ(s.lastTarget.x, 0.0f);
    EXPECT_EQ(s.lastTarget.size, 0);
    EXPECT_EQ(s.randomState, 173542);
    EXPECT_EQ(s.emotionHappy, 0.0f);
    EXPECT_EQ(s.emotionSaturation, 0.0f);
    EXPECT_EQ(s.dominantEmotion, emotionCode::none);
    EXPECT_EQ(s.emotionIntensity, 0.0f);
    EXPECT_EQ(s.lastSizeDifference, 0.0f);
    EXPECT_EQ(s.movementStats.mean, 0.0);
    EXPECT_EQ(s.movementStats.variance, 0.0);
    EXPECT_EQ(s.movementStats.rate, static_cast<double>(0.001f));
    EXPECT_EQ(s.sizeChangeStats.rate, static_cast<double>(0.001f));
    // Every model empty, built with 3 channels, 5 modes, 3.0, 0.001, 0.8, 2.0, 0.7;
    // rows no frame has reached yet are built with it too.
    s.modelGrid.buildRows(modelGridRows);
    for (std::size_t k = 0; k < modelGridArray::size(); k += 997) {
        const pixelModelGS& m = s.modelGrid[k];
        ASSERT_EQ(m.modeCount(), 0) << "cell " << k;
        ASSERT_EQ(m.channels(), 3);
        ASSERT_EQ(m.maxModes(), 5);
        ASSERT_EQ(m.matchDeviations(), 3.0f);
        ASSERT_EQ(m.rate(), 0.001f);
        ASSERT_EQ(m.backgroundWeight(), 0.8f);
        ASSERT_EQ(m.initialDeviation(), 2.0f);
        ASSERT_EQ(m.minBrightness(), 0.7f);
    }
    // Every lead copy is its model's, bit for bit: an empty model's.
    for (int j = 0; j < modelGridRows; ++j)
        for (int i = 0; i < modelGridColumns; ++i) {
            const pixelModelGS::leadMode copy = s.modelGrid.leadCopy(i, j);
            const pixelModelGS::leadMode own = s.modelGrid.cell(i, j).lead();
            ASSERT_EQ(std::memcmp(&copy, &own, sizeof copy), 0) << "lead copy of cell (" << i << ", " << j << ")";
        }
}

TEST(pipelineStateTest, StartsWithTheProgramStartValues) {
    expectStartState();
}

TEST(pipelineStateTest, CellsOfOneGridRowAreAdjacent) {
    modelGridArray& grid = pipelineState().modelGrid;
    EXPECT_EQ(&grid.cell(5, 2), &grid[2 * 400 + 5]);
    EXPECT_EQ(&grid.cell(6, 2) - &grid.cell(5, 2), 1);
    EXPECT_EQ(&grid.cell(0, 3) - &grid.cell(399, 2), 1);
}

// A row is built when a frame first reaches it, from the model the grid
// was last given; rows built earlier keep what they learnt.
TEST(pipelineStateTest, RowsAreBuiltFromTheLatestModelWhenAFrameFirstReachesThem) {
    scopedMessageCapture capture;
    useLoadedSettings();
    modelGridArray& grid = pipelineState().modelGrid;
    ASSERT_EQ(grid.builtRows(), 0);
    // Five frames: the fifth is a learning frame.
    const auto showFiveFrames = [] {
        for (int n = 0; n < 5; ++n) {
            testFrame frame(120, 90);
            frame.fillRect(0, 0, 120, 90, 200, 100, 50);
            processVisionFrame(frame.header);
        }
    };
    showFiveFrames();
    ASSERT_EQ(grid.builtRows(), 45);
    ASSERT_EQ(grid.cell(10, 40).modeCount(), 1);

    // New parameters, then a rebuild (a Reinitialise after a settings
    // change): every cell takes them, built or not, and learns again.
    visionSettings.modelLearningRate = 0.25f;
    rebuildModelGrid();
    ASSERT_EQ(grid.builtRows(), 45);
    showFiveFrames();
    testFrame taller(120, 200);
    processVisionFrame(taller.header);
    ASSERT_EQ(grid.builtRows(), 100);
    // The rows learnt from again, the rows new to the taller frame built
    // from the rebuilt model, not the start model.
    EXPECT_EQ(grid.cell(10, 40).modeCount(), 1);
    EXPECT_EQ(grid.cell(10, 40).minRate(), 0.25f);
    EXPECT_EQ(grid.cell(10, 80).modeCount(), 0);
    EXPECT_EQ(grid.cell(10, 80).minRate(), 0.25f);
    EXPECT_EQ(grid.cell(399, 99).minRate(), 0.25f);
}

TEST(pipelineStateTest, PrebuildingStopsAtTheRowsWanted) {
    std::atomic<int> wanted = 21;
    prebuildModelGrid(wanted);
    modelGridArray& grid = pipelineState().modelGrid;
    EXPECT_EQ(grid.builtRows(), 21);
    EXPECT_EQ(grid.cell(399, 20).channels(), 3);
    wanted = 2 * modelGridRows;
    prebuildModelGrid(wanted);
    EXPECT_EQ(grid.builtRows(), modelGridRows);
}

TEST(pipelineStateTest, ResetUndoesAFewFramesOfWork) {
    scopedMessageCapture capture;
    useLoadedSettings();
    for (int n = 0; n < 7; ++n) {
        testFrame frame(120, 90);
        frame.fillRect(10, 10, 40, 40, 200, 100, 50);
        processVisionFrame(frame.header);
    }
    pipelineStateRecord& s = pipelineState();
    s.emotionSaturation = 0.4f;
    s.movementStats.update(5);
    s.lastSizeDifference = 3;
    ASSERT_EQ(s.frameCounter, 8);
    ASSERT_NE(s.randomState, 173542);
    ASSERT_EQ(s.modelGrid.cell(10, 10).modeCount(), 1);

    resetPipelineState();
    expectStartState();
}

} // namespace
