// The operator's commands: what each does to the settings, what it answers,
// the calibration walked one prompt at a time, and the record of actions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/messageBox.h"
#include "settings/calibration.h"
#include "settings/operatorActions.h"
#include "settings/operatorCommands.h"
#include "settings/visionSettings.h"
#include "tests/support/tempFolder.h"

namespace {

// Baseline that every test compares against: a default record with drawBox and emotionsOn switched
// on and minObjectSize 100. Its levels match what "reset" restores (0.2, 0.5, 0.5, 0.5), which is
// why the reset test can compare against it.
visionSettingsRecord loadedSettings() {
    visionSettingsRecord s;
    s.drawBox = true;
    s.emotionsOn = true;
    s.minObjectSize = 100;
    return s;
}

// Compares the twelve listed fields only, and compares the doubles with ==, so a level must come
// back bit for bit; that is why replayed records and exactNumber must round-trip exactly.
bool sameSettings(const visionSettingsRecord& a, const visionSettingsRecord& b) {
    return (a.visionOn == b.visionOn && a.calibrationStep == b.calibrationStep &&
            a.reinitialiseRequested == b.reinitialiseRequested && a.drawBox == b.drawBox &&
            a.drawCross == b.drawCross && a.drawBinary == b.drawBinary && a.emotionsOn == b.emotionsOn &&
            a.happyLevel == b.happyLevel && a.sadLevel == b.sadLevel && a.angerLevel == b.angerLevel &&
            a.surpriseLevel == b.surpriseLevel && a.minObjectSize == b.minObjectSize);
}

class operatorCommandsTest : public ::testing::Test {
protected:
    // The settings and any open calibration prompt are global and outlive a test, so leftover
    // prompts are answered until none is open. Answering changes visionOn and calibrationStep, so
    // the baseline is loaded again afterwards. The recorder is installed last so the drain itself
    // is not captured.
    void SetUp() override {
        visionSettings = loadedSettings();
        while (calibrationPromptOpen())
            answerCalibrationPrompt();
        visionSettings = loadedSettings();
        setActionRecorder([this](const std::string& c) { recorded.push_back(c); });
    }
    // Both handlers capture state that dies with the test (this, or locals), so they are cleared
    // before the next test can trigger them.
    void TearDown() override {
        setActionRecorder({});
        setMessageBoxHandler({});
    }
    // Every command string passed to the action recorder, in order.
    std::vector<std::string> recorded;
    // Starts with no status or quit callbacks; the quit test shows that a host without them
    // refuses "quit".
    operatorHost host;
};

// Each row gives a command, its exact answer, and the change it makes to the baseline. The
// "0.35000000000000003" row equals 35 * 0.01 as a double, so the echo must keep every digit. The
// padded "  box\toff  " row shows that outer spaces and tabs are trimmed and the answer is
// normalised.
TEST_F(operatorCommandsTest, EachCommandChangesItsSettingAnswersAndIsRecordedAsItsOwnRepeat) {
    struct row {
        const char* command;
        const char* answer;
        std::function<void(visionSettingsRecord&)> expected; // applied to the loaded settings
    } table[] = {
        {"vision off", "ok vision off", [](auto& s) { s.visionOn = false; }},
        {"vision on", "ok vision on", [](auto&) {}},
        {"emotions off", "ok emotions off", [](auto& s) { s.emotionsOn = false; }},
        {"box off", "ok box off", [](auto& s) { s.drawBox = false; }},
        {"cross on", "ok cross on", [](auto& s) { s.drawCross = true; }},
        {"binary on", "ok binary on", [](auto& s) { s.drawBinary = true; }},
        {"reinitialise", "ok reinitialise", [](auto& s) { s.reinitialiseRequested = true; }},
        {"level happy 0.35", "ok level happy 0.35", [](auto& s) { s.happyLevel = 0.35; }},
        {"level sad 1", "ok level sad 1", [](auto& s) { s.sadLevel = 1.0; }},
        {"level anger -0.5", "ok level anger -0.5", [](auto& s) { s.angerLevel = -0.5; }},
        {"level happy 100", "ok level happy 100", [](auto& s) { s.happyLevel = 100.0; }},
        {"level sad -100", "ok level sad -100", [](auto& s) { s.sadLevel = -100.0; }},
        {"level surprise 0.35000000000000003", "ok level surprise 0.35000000000000003",
         [](auto& s) { s.surpriseLevel = 35 * 0.01; }},
        {"min-size 225", "ok min-size 225", [](auto& s) { s.minObjectSize = 225; }},
        {"min-size 4294967295", "ok min-size 4294967295", [](auto& s) { s.minObjectSize = 4294967295u; }},
        {"  box\toff  ", "ok box off", [](auto& s) { s.drawBox = false; }},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.command);
        // Settings and record are reset per row so each command is judged alone from the baseline.
        visionSettings = loadedSettings();
        recorded.clear();
        visionSettingsRecord expected = loadedSettings();
        r.expected(expected);
        EXPECT_EQ(runOperatorCommand(r.command, host), r.answer);
        EXPECT_TRUE(sameSettings(visionSettings, expected));
        // The record replays to the same state.
        ASSERT_EQ(recorded.size(), 1u);
        visionSettings = loadedSettings();
        // rfind(x, 0) == 0 is a starts-with test: the replayed answer only has to begin with "ok".
        EXPECT_EQ(runOperatorCommand(recorded[0], host).rfind("ok", 0), 0u);
        EXPECT_TRUE(sameSettings(visionSettings, expected)) << recorded[0];
    }
}

// drawCross is set beforehand and must survive: reset touches only the four levels and min-size.
// Its record is the bare word "reset".
TEST_F(operatorCommandsTest, ResetRestoresLevelsAndSizeOnly) {
    visionSettings.happyLevel = 0.9;
    visionSettings.sadLevel = 0.1;
    visionSettings.minObjectSize = 7;
    visionSettings.drawCross = true;
    EXPECT_EQ(runOperatorCommand("reset", host), "ok reset: levels 0.2 0.5 0.5 0.5, min-size 100");
    visionSettingsRecord expected = loadedSettings();
    expected.drawCross = true;
    EXPECT_TRUE(sameSettings(visionSettings, expected));
    EXPECT_EQ(recorded, std::vector<std::string>{"reset"});
}

// Each refusal gives the same reason from checkOperatorCommand and, prefixed with "error: ", from
// runOperatorCommand, leaves the settings at baseline and records nothing. nan and inf fail as
// non-numbers, while 1e300 parses and then fails the -100 to 100 range. Command words are
// case-sensitive, and a control byte is echoed as '?'.
TEST_F(operatorCommandsTest, BadCommandsAreRefusedWithAReasonAndChangeNothing) {
    struct row {
        const char* command;
        const char* reason;
    } table[] = {
        {"", "empty command"},
        {"vision", "vision needs on or off"},
        {"vision maybe", "vision needs on or off"},
        {"box on now", "box needs on or off"},
        {"level joy 0.3", "level needs happy, sad, anger or surprise and a number"},
        {"level happy", "level needs happy, sad, anger or surprise and a number"},
        {"level happy 0.3x", "level needs happy, sad, anger or surprise and a number"},
        {"level happy nan", "level needs happy, sad, anger or surprise and a number"},
        {"level happy inf", "level needs happy, sad, anger or surprise and a number"},
        {"level happy 1e300", "level must lie from -100 to 100, got 1e300"},
        {"level sad -100.5", "level must lie from -100 to 100, got -100.5"},
        {"level anger 100.00000000000001", "level must lie from -100 to 100"},
        {"min-size -1", "min-size needs a whole number from 0 to 4294967295"},
        {"min-size 4294967296", "min-size needs a whole number from 0 to 4294967295"},
        {"min-size 1.5", "min-size needs a whole number from 0 to 4294967295"},
        {"reset now", "reset takes no value"},
        {"quit 1", "quit takes no value"},
        {"VISION on", "unknown command 'VISION'"},
        {"\x1b[31mred on", "unknown command '?[31mred'"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.command);
        // Only a prefix is checked, so rows such as "level anger 100.00000000000001" need not fix
        // how the number is echoed; the streamed text shows the full reason on failure.
        EXPECT_EQ(checkOperatorCommand(r.command).rfind(r.reason, 0), 0u) << checkOperatorCommand(r.command);
        EXPECT_EQ(runOperatorCommand(r.command, host).rfind(std::string("error: ") + r.reason, 0), 0u);
        EXPECT_TRUE(sameSettings(visionSettings, loadedSettings()));
    }
    EXPECT_TRUE(recorded.empty());
}

// Prompts 1 to 3 show with vision off and steps 1 to 3. Prompt 4 shows after calibration has ended
// (step 0) and vision is on again, whatever it was before.
TEST_F(operatorCommandsTest, CalibrationOverCommandsWalksThePromptsAndTheStates) {
    struct expectedPrompt {
        int number;
        int step;
        bool visionOn;
    };
    const expectedPrompt walk[] = {{1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 0, true}};
    visionSettings.visionOn = false; // vision on afterwards even if it was off before
    std::string answer = runOperatorCommand("calibrate", host);
    for (const expectedPrompt& p : walk) {
        SCOPED_TRACE(p.number);
        // Each answer carries the prompt's number and its text flattened to a single line.
        EXPECT_EQ(answer, "ok prompt " + std::to_string(p.number) + ": " +
                              promptOnOneLine(calibrationPrompts[p.number - 1]));
        EXPECT_EQ(answer.find('\n'), std::string::npos);
        EXPECT_EQ(visionSettings.calibrationStep, p.step);
        EXPECT_EQ(visionSettings.visionOn, p.visionOn);
        // While prompts 1 to 3 are open a second "calibrate" is refused. The final prompt is not
        // probed.
        if (p.number < 4) {
            EXPECT_EQ(runOperatorCommand("calibrate", host).rfind("error: a calibration is running", 0), 0u);
        }
        // "next" answers the open prompt; after the fourth it ends with "ok calibration finished".
        answer = runOperatorCommand("next", host);
    }
    EXPECT_EQ(answer, "ok calibration finished");
    EXPECT_EQ(runOperatorCommand("next", host), "error: no calibration prompt is open");
    // The refused "calibrate" attempts are absent: only accepted commands are recorded.
    EXPECT_EQ(recorded, (std::vector<std::string>{"calibrate", "next", "next", "next", "next"}));
}

// The message-box route and the command route must show the same texts at the same step and vision
// state, and record the same actions.
TEST_F(operatorCommandsTest, TheModalCalibrationShowsTheSamePromptsAtTheSameStates) {
    struct seen {
        std::string prompt;
        int step;
        bool visionOn;
        bool operator==(const seen&) const = default;
    };
    std::vector<seen> modal;
    // Runs at the moment each box would show, so it captures the state as the operator sees the
    // prompt.
    setMessageBoxHandler([&](const std::string& text) {
        modal.push_back({text, visionSettings.calibrationStep, visionSettings.visionOn});
    });
    runCalibration();
    const std::vector<std::string> modalRecord = recorded;

    recorded.clear();
    // Both walks start from the baseline, so any difference comes from the route, not the starting
    // state.
    visionSettings = loadedSettings();
    std::vector<seen> commanded;
    std::string prompt = startCalibration();
    // startCalibration returns the first prompt, and answerCalibrationPrompt returns the next one,
    // or an empty string once none is left.
    while (!prompt.empty()) {
        commanded.push_back({prompt, visionSettings.calibrationStep, visionSettings.visionOn});
        prompt = answerCalibrationPrompt();
    }
    ASSERT_EQ(modal.size(), 4u);
    EXPECT_EQ(modal, commanded);
    EXPECT_EQ(modalRecord, recorded);
}

// A calibration begun by commands and left at prompt 2 is continued, not restarted: the modal run
// shows three boxes, at steps 2, 3 and 0, and leaves no prompt open.
TEST_F(operatorCommandsTest, AModalCalibrationTakesOverOneStartedElsewhere) {
    runOperatorCommand("calibrate", host);
    runOperatorCommand("next", host); // prompt 2 open
    std::vector<int> steps;
    setMessageBoxHandler([&](const std::string&) { steps.push_back(visionSettings.calibrationStep); });
    runCalibration();
    EXPECT_EQ(steps, (std::vector<int>{2, 3, 0}));
    EXPECT_FALSE(calibrationPromptOpen());
}

// Rates are printed with one decimal (29.97 gives 30.0, 15.04 gives 15.0) while levels keep their
// exact text (0.29). prompt=0 means no prompt is open, and source comes last since it may contain
// spaces.
TEST_F(operatorCommandsTest, StatusIsOneLineWithEverySettingAndTheHostsFigures) {
    host.status = [] {
        operatorStatus s;
        s.frames = 1234;
        s.captureRate = 29.97;
        s.processingRate = 15.04;
        s.source = "demo scene (640 x 480)";
        return s;
    };
    visionSettings.drawCross = true;
    visionSettings.happyLevel = 0.29;
    EXPECT_EQ(runOperatorCommand("status", host),
              "ok vision=on emotions=on box=on cross=on binary=off happy=0.29 sad=0.5 anger=0.5 surprise=0.5 "
              "min-size=100 frame=1234 capture-fps=30.0 processing-fps=15.0 calibration-step=0 prompt=0 "
              "source=demo scene (640 x 480)");
    EXPECT_TRUE(recorded.empty()); // looking changes nothing
}

// With no quit callback the command is refused; once one is set it is called exactly once.
TEST_F(operatorCommandsTest, QuitAsksTheHostAndIsRefusedWithoutOne) {
    EXPECT_EQ(runOperatorCommand("quit", host), "error: quit is not possible here");
    int quits = 0;
    host.quit = [&] { ++quits; };
    EXPECT_EQ(runOperatorCommand("quit", host), "ok quitting");
    EXPECT_EQ(quits, 1);
}

// The file name is relative, so the test runs inside a temporary folder. The old content is longer
// than the new, so the exact text read back shows the file was truncated, not overwritten in
// place. The order is happy, sad, anger, surprise, then min-size.
TEST_F(operatorCommandsTest, SaveReplacesTheSettingsFileWhole) {
    testSupport::tempFolder folder("vorn-save");
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    { std::ofstream("emotion.cfg") << "0.9 0.9 0.9 0.9 9 and a long tail that must go\n"; }
    visionSettings.happyLevel = 0.3;
    visionSettings.minObjectSize = 225;
    const std::string answer = runOperatorCommand("save", host);
    std::ifstream in("emotion.cfg");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        files.push_back(entry.path().filename().string());
    // The working directory is restored before any check below.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(answer, "ok saved emotion.cfg");
    EXPECT_EQ(text.str(), "0.3 0.5 0.5 0.5 225\n");
    // A listing with only emotion.cfg shows no side file survives the save.
    EXPECT_EQ(files, std::vector<std::string>{"emotion.cfg"}); // no temporary left behind
}

TEST(exactNumber, ReadsBackAsTheSameDouble) {
    for (int position = 0; position <= 100; ++position) {
        const double level = position * 0.01;
        const std::string text = exactNumber(level);
        EXPECT_EQ(std::stod(text), level) << text;
    }
    EXPECT_EQ(exactNumber(0.2), "0.2");
}

} // namespace
