// The frame driver: runs the stages over one frame in their fixed order.

#include <algorithm>
#include <cstdio>

#include "pipeline/backgroundSubtraction.h"
#include "pipeline/emotion.h"
#include "pipeline/gaze.h"
#include "pipeline/learningFrame.h"
#include "pipeline/objects.h"
#include "pipeline/overlay.h"
#include "pipeline/pipeline.h"
#include "settings/calibration.h"
#include "settings/visionSettings.h"
#include "toolkit/messageBox.h"

namespace {
bool annotates = true;

constexpr int maxFrameWidth = 2 * modelGridColumns;
constexpr int maxFrameHeight = 2 * modelGridRows;

void reportSizeFailure(int gridWidth, int gridHeight) {
    // Vision goes off before the box opens: frames processed while it is open
    // must stop at the gate instead of failing again.
    visionSettings.visionOn = false;
    char text[128];
    std::snprintf(text, sizeof text, "Size incompatibility, got %ix%i, max %ix%i", gridWidth * 2,
                  gridHeight * 2, maxFrameWidth, maxFrameHeight);
    showMessageBox(text);
}
} // namespace

void setFrameAnnotation(bool draws) { annotates = draws; }

bool frameAnnotation() { return annotates; }

bool processingWritesFrame() { return annotates || visionSettings.calibrationStep != 0; }

void prepareFrameMemory(int gridRows) {
    keptLearningFrame(); // made (and written) on first use
    reserveObjectMemory(modelGridColumns * std::clamp(gridRows, 0, modelGridRows));
}

void processVisionFrame(QMXrgbImage& frame) {
    visionSettingsRecord& settings = visionSettings;

    if (settings.calibrationStep != 0)
        drawCalibrationTarget(frame);
    if (!settings.visionOn)
        return;

    if (settings.reinitialiseRequested) {
        rebuildModelGrid();
        settings.reinitialiseRequested = false;
    }

    pipelineStateRecord& s = pipelineState();
    s.gridWidth = frame.width / 2;
    s.gridHeight = (frame.height / frame.rowStep) / 2;
    if (s.gridWidth > modelGridColumns || s.gridHeight > modelGridRows) {
        reportSizeFailure(s.gridWidth, s.gridHeight);
        return;
    }
    // Only a size that fits the mask's fixed buffer is ever set on it.
    s.foregroundMask.setGeometry(0, 0, s.gridWidth, s.gridHeight);

    scoreBackground(frame);
    if (settings.drawBinary && annotates)
        s.foregroundMask.drawInto(frame);
    findObjects();
    selectTarget();
    if (settings.emotionsOn) {
        if (annotates)
            drawEmotionBars(frame);
        updateEmotions(frame);
    }
    if (annotates)
        drawObjects(frame);
    else
        keepTarget();
    // While a calibration point is shown, its message is the frame's one
    // message: the operator may have turned vision on during the
    // calibration, and a gaze message then would carry the point's number
    // with the target's angles, which a receiver takes for the point's.
    if (settings.calibrationStep == 0)
        sendTargetMessage(frame);
    // The message is out: now the models learn from the frame, if it is a
    // learning frame.
    learnFromScoredFrame();
    ++s.frameCounter;
}
