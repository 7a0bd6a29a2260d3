// Replayable sessions: reading "FRAME COMMAND" scripts and playing them.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "settings/operatorActions.h"
#include "settings/operatorScript.h"
#include "settings/visionSettings.h"

namespace {

// Wraps the text in a stream so each test can give a script inline.
scriptParse parse(const std::string& text) {
    std::istringstream in(text);
    return parseOperatorScript(in);
}

TEST(operatorScript, ReadsStepsSkippingBlankLinesAndComments) {
    const scriptParse parsed = parse("# a session\n\n0 calibrate\n  30   next\n\t# indented comment\n200 box off\r\n");
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.steps.size(), 3u);
    EXPECT_EQ(parsed.steps[0].frame, 0u);
    EXPECT_EQ(parsed.steps[0].command, "calibrate");
    EXPECT_EQ(parsed.steps[0].lineNumber, 3);
    EXPECT_EQ(parsed.steps[1].frame, 30u);
    EXPECT_EQ(parsed.steps[1].lineNumber, 4);
    EXPECT_EQ(parsed.steps[2].frame, 200u);
    EXPECT_EQ(parsed.steps[2].lineNumber, 6);
}

// Only the first bad line is reported, as "line N: " and a reason. Command faults reuse the
// operator command reasons. A frame that does not fit the frame type, a negative one, a decreasing
// one and an overlong line are refused. Control and escape bytes are echoed as '?'. Equal frames
// in a row are allowed, as the player test shows.
TEST(operatorScript, TheFirstBadLineIsRefusedWithItsNumber) {
    struct row {
        std::string text;
        const char* error;
    } table[] = {
        {"0 box on\nbox off\n", "line 2: a frame number must come first, got 'box'"},
        {"-1 box on\n", "line 1: a frame number must come first, got '-1'"},
        {"12x box on\n", "line 1: a frame number must come first, got '12x'"},
        {"99999999999999999999 box on\n", "line 1: a frame number must come first"},
        {"# c\n\n5\n", "line 3: empty command"},
        {"5 box sideways\n", "line 1: box needs on or off"},
        {"5 dance\n", "line 1: unknown command 'dance'"},
        // A binary file's escape sequences are not passed on to the terminal.
        {"\x1b[2J box on\n", "line 1: a frame number must come first, got '?[2J'"},
        {"5 \x1b]0;x\x07y\x7f\n", "line 1: unknown command '?]0;x?y?'"},
        {"10 box on\n5 box off\n", "line 2: frame 5 comes before frame 10 of line 1"},
        {"1 " + std::string(5000, 'x') + "\n", "line 1: line too long"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.text.substr(0, 60));
        const scriptParse parsed = parse(r.text);
        EXPECT_EQ(parsed.error.rfind(r.error, 0), 0u) << parsed.error;
    }
}

TEST(operatorScript, PlayerAppliesEachStepJustBeforeItsFrameAndReportsRefusals) {
    visionSettings = visionSettingsRecord{};
    visionSettings.drawBox = true;
    scriptPlayer player(parse("2 box off\n2 cross on\n4 next\n5 level happy 0.7\n").steps);
    operatorHost host;
    std::vector<int> refusedLines;
    auto refused = [&](const scriptStep& step, const std::string& answer) {
        refusedLines.push_back(step.lineNumber);
        EXPECT_EQ(answer, "error: no calibration prompt is open");
    };
    std::vector<bool> boxBefore;
    for (std::uint64_t frame = 0; frame < 7; ++frame) {
        player.beforeFrame(frame, host, refused);
        boxBefore.push_back(visionSettings.drawBox);
    }
    EXPECT_EQ(boxBefore, (std::vector<bool>{true, true, false, false, false, false, false}));
    EXPECT_TRUE(visionSettings.drawCross);
    EXPECT_EQ(visionSettings.happyLevel, 0.7);
    EXPECT_EQ(refusedLines, std::vector<int>{3});
    EXPECT_TRUE(player.finished());
}

// beforeFrame(5) runs a step due at frame 3 that was never given its own call, so steps are run by
// frame number reached, not by exact match. An empty refusal callback is passed.
TEST(operatorScript, AFrameThatIsSkippedStillRunsItsSteps) {
    visionSettings = visionSettingsRecord{};
    scriptPlayer player(parse("3 cross on\n").steps);
    player.beforeFrame(5, operatorHost{}, {});
    EXPECT_TRUE(visionSettings.drawCross);
}

} // namespace
