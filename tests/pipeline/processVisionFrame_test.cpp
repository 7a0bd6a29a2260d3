// End-to-end runs of the frame driver on small synthetic frames.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "messaging/messageStream.h"
#include "messaging/recordingTransport.h"
#include "pipeline/backgroundSubtraction.h"
#include "pipeline/pipeline.h"
#include "pipelineTestSupport.h"
#include "settings/visionSettings.h"
#include "toolkit/messageBox.h"
#include "toolkit/runningStats.h"

namespace {

// A 64 by 48 frame gives a grid of 32 by 24 cells, one cell per 2 by 2 pixels.
constexpr int frameWidth = 64;
constexpr int frameHeight = 48;
const testFrame::rgb grey{100, 100, 100};
const testFrame::rgb red{200, 40, 40};

testFrame plainFrame(testFrame::rgb colour) {
    testFrame frame(frameWidth, frameHeight);
    // `fill` also writes the border ring, so every sampled pixel holds the colour.
    frame.fill(colour.r, colour.g, colour.b);
    return frame;
}

// Paints grid cells i0..i1, j0..j1 (inclusive) of a frame: their sampled
// pixels are (2 i, 2 j).
void paintCells(testFrame& frame, int i0, int j0, int i1, int j1, testFrame::rgb colour) {
    // Cells i0 to i1 cover pixels 2 i0 to 2 i1 + 1. For example, cells 10 to 17 cover pixels 20 to
    // 35.
    frame.fillRect(2 * i0, 2 * j0, 2 * i1 + 2, 2 * j1 + 2, colour.r, colour.g, colour.b);
}

// Takes the frame by value. The copy constructor points the copy's header at its own pixels, so
// the caller's frame is never drawn on.
void process(testFrame frame) {
    processVisionFrame(frame.header);
}

// Runs the four frames before the first model update and the update frame.
void learnBackground(testFrame::rgb colour) {
    // Frames 1 to 4 only score; the fifth is the first that teaches the models.
    for (int n = 0; n < 5; ++n)
        process(plainFrame(colour));
}

class driverTest : public ::testing::Test {
protected:
    void SetUp() override {
        startFresh();
        // Message boxes are collected instead of shown, so a test can read their texts.
        setMessageBoxHandler([this](const std::string& text) { boxes.push_back(text); });
    }
    // Clears the handler so no later frame writes into a destroyed fixture.
    void TearDown() override { setMessageBoxHandler({}); }

    std::vector<std::string> boxes;
    scopedMessageCapture capture;
};

TEST_F(driverTest, ModelsLearnFirstOnTheFifthCountedFrameFromThatFramesSample) {
    const testFrame::rgb first{10, 200, 30};
    const testFrame::rgb fifth{90, 90, 250};
    pixelModelGS& cell = pipelineState().modelGrid.cell(5, 5);
    // frameCounter starts at 1 and reaches n + 1 after frame n, while the cell stays empty.
    for (int n = 1; n <= 4; ++n) {
        process(plainFrame(first));
        EXPECT_EQ(cell.modeCount(), 0) << "frame " << n;
        EXPECT_EQ(pipelineState().frameCounter, n + 1);
    }
    // The learnt mode holds the fifth frame's colour, not the first's.
    process(plainFrame(fifth));
    ASSERT_EQ(cell.modeCount(), 1);
    // Channel 0 holds red (90) and channel 2 holds blue (250).
    EXPECT_EQ(cell.mean(cell.order(0), 0), 90.0f);
    EXPECT_EQ(cell.mean(cell.order(0), 2), 250.0f);

    // Frame 6 shows the fifth frame's colour: background, so no object.
    visionSettings.drawBinary = true;
    testFrame sixth = plainFrame(fifth);
    processVisionFrame(sixth.header);
    const int gridWidth = frameWidth / 2;
    // With drawBinary on, the model view sits to the right of the grid. Black at column gridWidth
    // + 5 marks cell (5, 5) as background.
    EXPECT_EQ(sixth.at(gridWidth + 5, 5), (testFrame::rgb{0, 0, 0})) << "model view: background";
    EXPECT_EQ(pipelineState().frameCounter, 7);
    // Each of the six frames sent one message.
    EXPECT_EQ(capture.texts().size(), 6u);
}

// A transport that notes, at each message, how many modes a grid cell has.
class modesAtSend : public datagramTransport {
public:
    // Notes the modes of cell (5, 5) at the moment of each send, then reports the whole datagram
    // as sent.
    sendResult send(const char*, std::size_t count) override {
        seen.push_back(pipelineState().modelGrid.cell(5, 5).modeCount());
        return {true, false, count, 0};
    }
    std::vector<int> seen;
};

TEST_F(driverTest, ALearningFramesMessageLeavesBeforeTheModelsLearnFromIt) {
    const auto spy = std::make_shared<modesAtSend>();
    // The spy replaces the transport for the five frames only, and the previous transport is put
    // back after them.
    const auto previous = messageStream.setTransport(spy);
    learnBackground(grey);
    messageStream.setTransport(previous);
    // The fifth frame's message went out while the cell was still empty; the
    // frame had taught it by the time the driver returned.
    EXPECT_EQ(spy->seen, (std::vector<int>{0, 0, 0, 0, 0}));
    // The learning happened after the send and before processVisionFrame returned.
    EXPECT_EQ(pipelineState().modelGrid.cell(5, 5).modeCount(), 1);
}

TEST_F(driverTest, AReinitialiseDropsWhatAScoredFrameWasStillToTeach) {
    for (int n = 1; n <= 4; ++n)
        process(plainFrame(grey));
    // The fifth frame scored but not yet learnt from, as between the sweep
    // and its message; the grid is rebuilt before the learning is due.
    testFrame fifth = plainFrame(grey);
    // Sets the grid size by hand because scoreBackground runs here without the driver.
    pipelineState().gridWidth = frameWidth / 2;
    pipelineState().gridHeight = frameHeight / 2;
    scoreBackground(fifth.header);
    rebuildModelGrid();
    // Runs after the rebuild, so the scored frame's learning must not reach the fresh models.
    learnFromScoredFrame();
    EXPECT_EQ(pipelineState().modelGrid.cell(5, 5).modeCount(), 0);
}

TEST_F(driverTest, RejectedFrameDoesNotAdvanceTheCountToTheFirstUpdate) {
    pixelModelGS& cell = pipelineState().modelGrid.cell(3, 3);
    process(plainFrame(grey));
    process(plainFrame(grey));
    // A frame wider than 800 is rejected with a box and turns vision off without being counted.
    testFrame tooWide(802, 20);
    processVisionFrame(tooWide.header);
    ASSERT_EQ(boxes.size(), 1u);
    visionSettings.visionOn = true;
    process(plainFrame(grey));
    process(plainFrame(grey));
    // Counted frames so far are the first two and the two after the reject, which makes four.
    EXPECT_EQ(cell.modeCount(), 0) << "only four frames counted";
    process(plainFrame(grey));
    EXPECT_EQ(cell.modeCount(), 1);
    // The counter is 1 plus the five counted frames; the rejected frame is not among them.
    EXPECT_EQ(pipelineState().frameCounter, 6);
}

TEST_F(driverTest, VisitsColumnsOfTheGridAndAllButItsLastRow) {
    // 640 x 480 uses a 320 x 240 grid: columns 0..319, rows 0..238.
    pipelineState().frameCounter = 5;
    testFrame frame(640, 480);
    frame.fill(50, 60, 70);
    processVisionFrame(frame.header);
    modelGridArray& grid = pipelineState().modelGrid;
    EXPECT_EQ(grid.cell(0, 0).modeCount(), 1);
    EXPECT_EQ(grid.cell(319, 238).modeCount(), 1);
    // Grid row 239 is the last row and is never visited; grid column 320 lies outside the frame's
    // 320 columns.
    EXPECT_EQ(grid.cell(319, 239).modeCount(), 0);
    EXPECT_EQ(grid.cell(320, 0).modeCount(), 0);
    EXPECT_EQ(grid.cell(0, 239).modeCount(), 0);
    // Grid column 0 and row 0 lie on the frame's border ring and see black.
    EXPECT_EQ(grid.cell(0, 10).mean(0, 0), 0.0f);
    EXPECT_EQ(grid.cell(10, 0).mean(0, 1), 0.0f);
    // Green, channel 1, is 60 inside the border ring.
    EXPECT_EQ(grid.cell(10, 10).mean(0, 1), 60.0f);
}

TEST_F(driverTest, ForegroundBecomesAnObjectOnceTheBackgroundIsLearnt) {
    // Before learning, every visited cell is foreground: 32 columns by rows 0 to 22.
    learnBackground(grey);
    // Before learning the whole visited area (32 x 23 cells) is one object.
    EXPECT_EQ(pipelineState().objectRecords[0].size, 32.0f * 23.0f);

    testFrame frame = plainFrame(grey);
    // Cells 10 to 17 have mean 13.5 and rows 5 to 12 have mean 8.5. These double to x 27 and y 17.
    paintCells(frame, 10, 5, 17, 12, red); // 8 x 8 cells
    processVisionFrame(frame.header);
    const objectRecord& record = pipelineState().objectRecords[0];
    EXPECT_FLOAT_EQ(record.x, 27.0f);
    EXPECT_FLOAT_EQ(record.y, 17.0f);
    EXPECT_FLOAT_EQ(record.halfWidth, 12.0f);
    EXPECT_FLOAT_EQ(record.halfHeight, 12.0f);
    EXPECT_EQ(record.size, 64.0f);
    // The object stage consumed the mask.
    EXPECT_EQ(pipelineState().foregroundMask.get(13, 8), 0);

    // The background itself stays background.
    process(plainFrame(grey));
    // A frame of background alone finds no component, so the records keep the 64 from the frame
    // before.
    EXPECT_EQ(pipelineState().objectRecords[0].size, 64.0f) << "no object: records kept";
}

TEST_F(driverTest, ObjectsAreRecordedLargestFirstAndTheLaterFoundWinsATie) {
    learnBackground(grey);
    // Four objects fill records 0 to 3, so record 4 must keep what the earlier frames left.
    const objectRecord olderFifth = pipelineState().objectRecords[4];
    testFrame frame = plainFrame(grey);
    paintCells(frame, 2, 2, 3, 3, red);     // 4 cells
    paintCells(frame, 8, 2, 11, 5, red);    // 16 cells
    paintCells(frame, 16, 10, 18, 12, red); // 9 cells, found first
    paintCells(frame, 24, 10, 26, 12, red); // 9 cells, further right
    processVisionFrame(frame.header);

    const objectRecord* records = pipelineState().objectRecords;
    struct expected {
        float size, x;
    } table[] = {{16, 19}, {9, 50}, {9, 34}, {4, 5}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(records[k].size, table[k].size) << "record " << k;
        EXPECT_FLOAT_EQ(records[k].x, table[k].x) << "record " << k;
    }
    EXPECT_EQ(records[4].size, olderFifth.size);
    EXPECT_EQ(records[4].x, olderFifth.x);
    EXPECT_EQ(pipelineState().componentList.count, 0);
}

TEST_F(driverTest, EveryProcessedFrameSendsOneMessageWithTheTargetAndEmotion) {
    learnBackground(grey);
    testFrame frame = plainFrame(grey);
    // Cells 20 to 25 and rows 15 to 20 have means 22.5 and 17.5, which give (45, 35). 6 by 6 cells
    // gives size 36.
    paintCells(frame, 20, 15, 25, 20, red); // centre (45, 35) in frame pixels
    pipelineState().dominantEmotion = emotionCode::none;
    processVisionFrame(frame.header);

    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 6u);
    // Each message begins with its sequence number, 1 to 6.
    for (std::size_t n = 0; n < texts.size(); ++n)
        EXPECT_EQ(texts[n].substr(0, texts[n].find(' ')), std::to_string(n + 1));
    // The target is the object: the nearest record to the previous target.
    EXPECT_EQ(pipelineState().lastTarget.x, 45.0f);
    EXPECT_EQ(pipelineState().lastTarget.y, 35.0f);
    EXPECT_EQ(pipelineState().lastTarget.size, 36);
    const pipelineStateRecord& s = pipelineState();
    std::ostringstream expectedTail;
    // The message ends with the emotion's wire value, its intensity and 0.
    expectedTail << ' ' << wireValue(s.dominantEmotion) << ' ' << s.emotionIntensity << " 0";
    EXPECT_TRUE(texts.back().ends_with(expectedTail.str())) << texts.back();
}

TEST_F(driverTest, RandomDrawsFollowTheFixedOrder) {
    // From the start state the first draw (0.0317) tries a change of target,
    // so the frame draws twice in target choice and once more for emotions.
    struct row {
        bool emotionsOn;
        int draws;
    } table[] = {{true, 3}, {false, 2}};
    for (const row& r : table) {
        startFresh();
        visionSettings.emotionsOn = r.emotionsOn;
        // Replays the expected number of draws from the start state 173542 with the same
        // generator.
        std::int32_t expected = 173542;
        for (int n = 0; n < r.draws; ++n)
            uniformRandom(expected);
        process(plainFrame(grey));
        EXPECT_EQ(pipelineState().randomState, expected) << "emotionsOn " << r.emotionsOn;
    }
}

// The size checked and reported is rounded down to even. 703 shows as 702, and 801 by 701 passes
// as 800 by 700, which gives a 400 by 350 grid.
TEST_F(driverTest, OversizedFramesTurnVisionOffAndAreLeftUntouched) {
    struct row {
        int width, height;
        const char* message; // nullptr: accepted
    } table[] = {
        {802, 600, "Size incompatibility, got 802x600, max 800x700"},
        {640, 703, "Size incompatibility, got 640x702, max 800x700"},
        {800, 702, "Size incompatibility, got 800x702, max 800x700"},
        {800, 700, nullptr},
        {801, 701, nullptr},
    };
    for (const row& r : table) {
        startFresh();
        boxes.clear();
        capture.recorder().clear();
        bool visionOnWhileBoxOpen = true;
        int nestedMessages = -1;
        // The box handler runs a frame of its own. Vision is already off by then, so that frame
        // sends nothing.
        setMessageBoxHandler([&](const std::string& text) {
            boxes.push_back(text);
            visionOnWhileBoxOpen = visionSettings.visionOn;
            // Frames processed while the box is open stop at the gate.
            testFrame nested(64, 48);
            processVisionFrame(nested.header);
            nestedMessages = static_cast<int>(capture.texts().size());
        });
        testFrame frame(r.width, r.height);
        frame.fill(30, 60, 90);
        // Keeps the pixels so the test can show that the rejected frame was not drawn on.
        const std::vector<std::uint8_t> captured = frame.pixels;
        processVisionFrame(frame.header);

        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
        if (r.message) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], r.message);
            EXPECT_FALSE(visionOnWhileBoxOpen);
            EXPECT_EQ(nestedMessages, 0);
            EXPECT_FALSE(visionSettings.visionOn);
            EXPECT_TRUE(frame.pixels == captured) << "frame displayed unprocessed";
            EXPECT_TRUE(capture.texts().empty());
            // The rejected frame does not advance the counter from its start value of 1.
            EXPECT_EQ(pipelineState().frameCounter, 1);
            // The next frames pass through unprocessed and silent.
            testFrame next(640, 480);
            const std::vector<std::uint8_t> before = next.pixels;
            // Later frames, even ones of an accepted size, pass untouched while vision stays off.
            processVisionFrame(next.header);
            EXPECT_TRUE(next.pixels == before);
            EXPECT_TRUE(capture.texts().empty());
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_TRUE(visionSettings.visionOn);
            EXPECT_EQ(capture.texts().size(), 1u);
            EXPECT_EQ(pipelineState().frameCounter, 2);
            EXPECT_EQ(pipelineState().gridWidth, 400);
            EXPECT_EQ(pipelineState().gridHeight, 350);
        }
    }
}

TEST_F(driverTest, ReinitialiseWaitsUntilVisionIsOnAgain) {
    learnBackground(grey);
    pixelModelGS& cell = pipelineState().modelGrid.cell(7, 7);
    ASSERT_EQ(cell.modeCount(), 1);

    visionSettings.visionOn = false;
    visionSettings.reinitialiseRequested = true;
    // With vision off, the request stays pending, the frames are neither counted nor answered, and
    // the models keep their mode.
    for (int n = 0; n < 3; ++n)
        process(plainFrame(grey));
    EXPECT_TRUE(visionSettings.reinitialiseRequested);
    EXPECT_EQ(cell.modeCount(), 1);
    EXPECT_EQ(pipelineState().frameCounter, 6);
    EXPECT_EQ(capture.texts().size(), 5u);

    visionSettings.visionOn = true;
    // The first frame with vision on carries out the request: the cell empties and the frame is
    // counted as 7.
    process(plainFrame(grey));
    EXPECT_FALSE(visionSettings.reinitialiseRequested);
    EXPECT_EQ(cell.modeCount(), 0);
    // Every visited cell is foreground again: one object over the whole area.
    EXPECT_EQ(pipelineState().objectRecords[0].size, 32.0f * 23.0f);
    EXPECT_EQ(pipelineState().frameCounter, 7);
}

TEST_F(driverTest, VisionOffLeavesTheFrameAndTheStateAlone) {
    learnBackground(grey);
    visionSettings.visionOn = false;
    // With vision off, the random state, the frame, the messages and the records must all stay as
    // they were.
    const std::int32_t randomBefore = pipelineState().randomState;
    testFrame frame = plainFrame(grey);
    paintCells(frame, 10, 5, 17, 12, red);
    const std::vector<std::uint8_t> captured = frame.pixels;
    processVisionFrame(frame.header);
    EXPECT_TRUE(frame.pixels == captured);
    EXPECT_EQ(capture.texts().size(), 5u);
    EXPECT_EQ(pipelineState().randomState, randomBefore);
    EXPECT_EQ(pipelineState().objectRecords[0].size, 32.0f * 23.0f);
}

TEST_F(driverTest, CalibrationCrossAndMessageAlsoWhileVisionIsOff) {
    visionSettings.visionOn = false;
    visionSettings.calibrationStep = 2;
    testFrame frame(320, 240);
    // The frame counter stays at 1, yet messages go out numbered 1 and 2, so the sequence number
    // does not come from frameCounter.
    processVisionFrame(frame.header);
    processVisionFrame(frame.header);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "1 -0.788111 0 0 0 2");
    EXPECT_EQ(texts[1], "2 -0.788111 0 0 0 2");
    // Both pixels of the cross are drawn pure red.
    EXPECT_EQ(frame.at(32, 50), (testFrame::rgb{255, 0, 0}));
    EXPECT_EQ(frame.at(100, 120), (testFrame::rgb{255, 0, 0}));
    EXPECT_EQ(pipelineState().frameCounter, 1);
}

TEST_F(driverTest, WithVisionOnDuringACalibrationOnlyThePointsMessageIsSent) {
    learnBackground(grey);
    visionSettings.calibrationStep = 2;
    testFrame frame = plainFrame(grey);
    paintCells(frame, 10, 5, 17, 12, red);
    // With vision on, the frame is processed as usual and is counted as frame 7.
    processVisionFrame(frame.header);
    // The frame itself is still processed: the object is found and counted.
    EXPECT_GT(pipelineState().objectRecords[0].size, 0.0f);
    EXPECT_EQ(pipelineState().frameCounter, 7);

    // One message, the same the point sends with vision off.
    visionSettings.visionOn = false;
    processVisionFrame(frame.header);
    const std::vector<std::string> texts = capture.texts();
    ASSERT_EQ(texts.size(), 7u);
    const auto afterSequence = [](const std::string& text) { return text.substr(text.find(' ')); };
    // Apart from the sequence number, the message with vision on matches the one with vision off.
    EXPECT_EQ(afterSequence(texts[5]), afterSequence(texts[6]));
    // The message ends with 0, 0 and the calibration step 2.
    EXPECT_EQ(texts[5].substr(texts[5].size() - 6), " 0 0 2");
}

// A frame in memory that cannot be written: a write ends the test with a fault.
class readOnlyFrame {
public:
    // Copies the frame into a private anonymous mapping, then makes the mapping read-only. Any
    // write to the pixels raises a fault and ends the test run.
    explicit readOnlyFrame(const testFrame& frame) : bytes_(frame.pixels.size()) {
        memory_ = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory_ == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        std::memcpy(memory_, frame.pixels.data(), bytes_);
        ::mprotect(memory_, bytes_, PROT_READ);
        // Keeps the frame's header fields but points its data at the read-only copy.
        header = frame.header;
        header.data = static_cast<std::uint8_t*>(memory_);
    }
    // Unmaps the region. Copying is deleted below, so the mapping is unmapped only once.
    ~readOnlyFrame() { ::munmap(memory_, bytes_); }
    readOnlyFrame(const readOnlyFrame&) = delete;
    readOnlyFrame& operator=(const readOnlyFrame&) = delete;

    QMXrgbImage header;

private:
    std::size_t bytes_;
    void* memory_;
};

TEST_F(driverTest, WithoutTheOverlayFramesAreOnlyReadAndEverythingElseIsTheSame) {
    // A background, then an object that comes, grows and moves, with every
    // part of the overlay switched on.
    std::vector<testFrame> frames;
    // The first 12 frames show only background. From frame 12 on, a block starting at cells 4 to 9
    // by 5 to 12 moves right and grows.
    for (int n = 0; n < 30; ++n) {
        testFrame frame = plainFrame(grey);
        if (n >= 12)
            paintCells(frame, 4 + (n - 12), 5, 9 + (n - 12) + (n - 12) / 3, 12 + (n - 12) / 4, red);
        frames.push_back(frame);
    }
    struct runResult {
        std::vector<std::string> messages;
        float emotionHappy, emotionSurprise;
        std::int32_t randomState;
        float targetX;
    };
    const auto run = [&](bool annotate) {
        startFresh();
        visionSettings.drawBinary = visionSettings.drawCross = visionSettings.drawBox = true;
        visionSettings.emotionsOn = true;
        // Drawing on the frame is switched on only for the first run. The second run lends frames
        // that cannot be written.
        setFrameAnnotation(annotate);
        scopedMessageCapture messages;
        for (const testFrame& frame : frames) {
            if (annotate) {
                // Works on a copy so the stored frames stay unchanged for the second run.
                testFrame drawn(frame);
                processVisionFrame(drawn.header);
            } else {
                readOnlyFrame lent(frame);
                processVisionFrame(lent.header);
            }
        }
        // Turns annotation back on so the setting does not carry over into later tests.
        setFrameAnnotation(true);
        const pipelineStateRecord& s = pipelineState();
        return runResult{messages.texts(), s.emotionHappy, s.emotionSurprise, s.randomState, s.lastTarget.x};
    };
    const runResult drawn = run(true);
    const runResult read = run(false);
    ASSERT_EQ(drawn.messages.size(), frames.size());
    // Messages, emotion values, random state and target must be identical whether or not the
    // overlay is drawn.
    EXPECT_EQ(read.messages, drawn.messages);
    EXPECT_EQ(read.emotionHappy, drawn.emotionHappy);
    EXPECT_EQ(read.emotionSurprise, drawn.emotionSurprise);
    EXPECT_EQ(read.randomState, drawn.randomState);
    EXPECT_EQ(read.targetX, drawn.targetX);
    EXPECT_GT(drawn.targetX, 0.0f) << "the object became the target";
}

} // namespace
