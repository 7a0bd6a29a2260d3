/*
 * Carries out each operator action on the shared visionSettings and then reports it through taken.
 * taken passes the replayable command text to the recorder and then calls the settings listener.
 * Calibration is a small state machine held in openPrompt: startCalibration opens prompt 1, each
 * answer advances it, and the prompt texts come from calibrationPrompts by that number.
 */
#include "settings/operatorActions.h"

#include <charconv>
#include <utility>

#include "settings/calibration.h"
#include "settings/visionSettings.h"

namespace {

// Function-local statics, so the recorder and listener exist before any action, whatever the order
// of static initialisation.
actionRecorder& recorder() {
    static actionRecorder instance;
    return instance;
}

settingsListener& listener() {
    static settingsListener instance;
    return instance;
}

// 0 none, 1..3 a point prompt, 4 the closing prompt.
int openPrompt = 0;

// The recorder hears the command before the listener is told. An empty function of either is
// skipped.
void taken(const std::string& command) {
    // Copies: a handler may replace itself.
    if (actionRecorder record = recorder())
        record(command);
    if (settingsListener tell = listener())
        tell();
}

const char* onOff(bool on) {
    return on ? "on" : "off";
}

bool& overlayFlag(overlayKind kind) {
    switch (kind) {
    case overlayKind::cross:
        return visionSettings.drawCross;
    case overlayKind::binary:
        return visionSettings.drawBinary;
    case overlayKind::box:
        break;
    }
    // Box, and any value the switch does not list, fall back to drawBox.
    return visionSettings.drawBox;
}

double& levelOf(emotionKind kind) {
    switch (kind) {
    case emotionKind::sad:
        return visionSettings.sadLevel;
    case emotionKind::anger:
        return visionSettings.angerLevel;
    case emotionKind::surprise:
        return visionSettings.surpriseLevel;
    case emotionKind::happy:
        break;
    }
    return visionSettings.happyLevel;
}

} // namespace

void toggleVisionOn() {
    // The recorded command carries the resulting state, so a replay sets the flag rather than
    // toggling it.
    visionSettings.visionOn = !visionSettings.visionOn;
    taken(std::string("vision ") + onOff(visionSettings.visionOn));
}

void setVisionOn(bool on) {
    visionSettings.visionOn = on;
    taken(std::string("vision ") + onOff(on));
}

void toggleEmotionsOn() {
    setEmotionsOn(!visionSettings.emotionsOn);
}

void setEmotionsOn(bool on) {
    visionSettings.emotionsOn = on;
    taken(std::string("emotions ") + onOff(on));
}

void toggleOverlay(overlayKind kind) {
    setOverlay(kind, !overlayFlag(kind));
}

void setOverlay(overlayKind kind, bool on) {
    overlayFlag(kind) = on;
    taken(std::string(overlayName(kind)) + " " + onOff(on));
}

void requestReinitialise() {
    visionSettings.reinitialiseRequested = true;
    taken("reinitialise");
}

void setEmotionLevel(emotionKind kind, double level) {
    levelOf(kind) = level;
    taken(std::string("level ") + emotionName(kind) + " " + exactNumber(level));
}

void setMinObjectSize(std::uint32_t size) {
    visionSettings.minObjectSize = size;
    taken("min-size " + std::to_string(size));
}

void resetLevels() {
    resetEmotionSettings(visionSettings);
    taken("reset");
}

std::string startCalibration() {
    visionSettings.visionOn = false;
    visionSettings.calibrationStep = 1;
    openPrompt = 1;
    taken("calibrate");
    return calibrationPrompts[0];
}

std::string answerCalibrationPrompt() {
    // With no prompt open nothing changes and nothing is recorded.
    if (openPrompt == 0)
        return {};
    // Answers move prompt 1 to 2 and 2 to 3, with calibrationStep following. Answering 3 opens
    // closing prompt 4, clears the step and turns vision back on. Answering 4 closes calibration.
    if (openPrompt < 3) {
        ++openPrompt;
        visionSettings.calibrationStep = openPrompt;
    } else if (openPrompt == 3) {
        openPrompt = 4;
        visionSettings.calibrationStep = 0;
        visionSettings.visionOn = true;
    } else {
        openPrompt = 0;
    }
    taken("next");
    return openCalibrationPrompt();
}

bool calibrationPromptOpen() {
    return openPrompt != 0;
}

std::string openCalibrationPrompt() {
    // Prompt numbers 1 to 4 index calibrationPrompts from 0.
    return openPrompt == 0 ? std::string() : std::string(calibrationPrompts[openPrompt - 1]);
}

int openCalibrationPromptNumber() {
    return openPrompt;
}

void setActionRecorder(actionRecorder record) {
    recorder() = std::move(record);
}

void setSettingsListener(settingsListener tell) {
    listener() = std::move(tell);
}

const char* overlayName(overlayKind kind) {
    switch (kind) {
    case overlayKind::cross:
        return "cross";
    case overlayKind::binary:
        return "binary";
    case overlayKind::box:
        break;
    }
    return "box";
}

const char* emotionName(emotionKind kind) {
    switch (kind) {
    case emotionKind::sad:
        return "sad";
    case emotionKind::anger:
        return "anger";
    case emotionKind::surprise:
        return "surprise";
    case emotionKind::happy:
        break;
    }
    return "happy";
}

std::string exactNumber(double value) {
    char text[64];
    // to_chars without a format gives the shortest text that reads back as the same double, for
    // example 0.29 rather than 0.28999999999999998.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
