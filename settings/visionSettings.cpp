/*
 * Defines the shared settings record and helpers that copy the default levels or a set of model
 * parameters into a record, field by field, or compare them with it.
 */
#include "settings/visionSettings.h"

visionSettingsRecord visionSettings;

// Only the four levels and minObjectSize change; the switches, overlays, calibration step and
// model parameters keep their values.
void resetEmotionSettings(visionSettingsRecord& settings) {
    settings.happyLevel = defaultEmotionSettings.happyLevel;
    settings.sadLevel = defaultEmotionSettings.sadLevel;
    settings.angerLevel = defaultEmotionSettings.angerLevel;
    settings.surpriseLevel = defaultEmotionSettings.surpriseLevel;
    settings.minObjectSize = defaultEmotionSettings.minObjectSize;
}

void setModelParameters(visionSettingsRecord& settings, const backgroundModelParameters& parameters) {
    settings.modelModes = parameters.modes;
    settings.modelMatchDeviations = parameters.matchDeviations;
    settings.modelLearningRate = parameters.learningRate;
    settings.modelBackgroundWeight = parameters.backgroundWeight;
    settings.modelInitialDeviation = parameters.initialDeviation;
    settings.modelMinBrightness = parameters.minBrightness;
}

// Each field is compared with exact float equality, so any difference at all, however small, gives
// false.
bool hasModelParameters(const visionSettingsRecord& settings, const backgroundModelParameters& parameters) {
    return settings.modelModes == parameters.modes && settings.modelMatchDeviations == parameters.matchDeviations &&
        settings.modelLearningRate == parameters.learningRate &&
        settings.modelBackgroundWeight == parameters.backgroundWeight &&
        settings.modelInitialDeviation == parameters.initialDeviation &&
        settings.modelMinBrightness == parameters.minBrightness;
}
