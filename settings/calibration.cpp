#include "settings/calibration.h"

#include "messaging/messageStream.h"
#include "settings/operatorActions.h"
#include "settings/visionSettings.h"
#include "toolkit/messageBox.h"

const char* const calibrationPrompts[4] = {
    "Calibrate Center (1)\nYou should see a cross drawn in the video window\n"
    "Using the mouse on the graphics machine please\n"
    "turn the head to look in the direction of the cross,\nthen click OK",
    "Calibrate Horizontal (2)\nYou should see a cross drawn in the video window\n"
    "Using the mouse on the graphics machine pleas\n"
    "turn the head to look in the direction of the cross,\nthen click OK",
    "Calibrate Vertical (3)\nYou should see a cross drawn in the video window\n"
    "Using the mouse on the graphics machine please\n"
    "turn the head to look in the direction of the cross,\nthen click OK",
    "Calibration complete thank you\n Try moving in front of the system to see if it has worked\n",
};

void drawCalibrationTarget(QMXrgbImage& frame) {
    const int step = visionSettings.calibrationStep;
    const int w = frame.width;
    const int h = frame.height / frame.rowStep;

    int column = 0;
    int row = 0;
    switch (step) {
    case 1:
        column = w / 2;
        row = h / 2;
        break;
    case 2:
        column = w / 10;
        row = h / 2;
        break;
    case 3:
        column = w / 2;
        row = 9 * h / 10;
        break;
    default:
        return;
    }

    frame.drawLine(0, row, w, row, 255, 0, 0);
    frame.drawLine(column, 0, column, h, 255, 0, 0);
    // The calibration message carries code 0 at intensity 0, whatever the emotions.
    sendGazeMessage(frame, column, row, emotionCode::happy, 0.0f, step);
}

void runCalibration() {
    // The same steps the control socket takes one at a time; a calibration
    // already started elsewhere is taken over at its open prompt.
    std::string prompt = calibrationPromptOpen() ? openCalibrationPrompt() : startCalibration();
    while (!prompt.empty()) {
        const int shown = openCalibrationPromptNumber();
        showMessageBox(prompt);
        // Answered elsewhere while the box was open: show where it is now.
        prompt = openCalibrationPromptNumber() == shown ? answerCalibrationPrompt() : openCalibrationPrompt();
    }
}
