#pragma once
// The settings record as it stands after a start-up load without
// emotion.cfg, written out value by value so tests do not take the
// program's own defaults on trust.

#include "settings/visionSettings.h"

namespace testSupport {

inline void useLoadedSettings() {
    visionSettings = visionSettingsRecord{};
    visionSettings.drawBox = true;
    visionSettings.emotionsOn = true;
    visionSettings.minObjectSize = 100;
    visionSettings.modelModes = 5.0f;
    visionSettings.modelMatchDeviations = 3.0f;
    visionSettings.modelLearningRate = 0.001f;
    visionSettings.modelBackgroundWeight = 0.8f;
    visionSettings.modelInitialDeviation = 2.0f;
    visionSettings.modelMinBrightness = 0.7f;
}

} // namespace testSupport
