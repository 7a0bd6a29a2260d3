#pragma once
// The one settings record. The pipeline reads it afresh on every frame; the
// control panel, the calibration and the configuration file write it. All
// users run on the user-interface thread, so it has no lock and no accessors.

#include <cstdint>

// Constructor arguments of every background model after its channel count:
// the compiled-in values the model grid starts with and loading restores.
struct backgroundModelParameters {
    float modes;
    float matchDeviations;
    float learningRate;
    float backgroundWeight;
    float initialDeviation;
    float minBrightness;
};
inline constexpr backgroundModelParameters defaultModelParameters{5.0f, 3.0f, 0.001f, 0.8f, 2.0f, 0.7f};

// The emotion levels and minimum object size of a first start, and what the
// control panel's Reset returns to.
struct emotionSettings {
    double happyLevel;
    double sadLevel;
    double angerLevel;
    double surpriseLevel;
    std::uint32_t minObjectSize;
};
inline constexpr emotionSettings defaultEmotionSettings{0.2, 0.5, 0.5, 0.5, 100};

struct visionSettingsRecord {
    bool visionOn = true;
    std::int32_t calibrationStep = 0; // 0 idle, 1..3 while a calibration point is shown
    bool reinitialiseRequested = false;
    bool drawBox = false;
    bool drawCross = false;
    bool drawBinary = false;
    bool emotionsOn = false;
    double happyLevel = defaultEmotionSettings.happyLevel;
    double sadLevel = defaultEmotionSettings.sadLevel;
    double angerLevel = defaultEmotionSettings.angerLevel;
    double surpriseLevel = defaultEmotionSettings.surpriseLevel;
    std::uint32_t minObjectSize = 0; // set when the settings are loaded
    // backgroundModelParameters, zero until the settings are loaded.
    float modelModes = 0.0f;
    float modelMatchDeviations = 0.0f;
    float modelLearningRate = 0.0f;
    float modelBackgroundWeight = 0.0f;
    float modelInitialDeviation = 0.0f;
    float modelMinBrightness = 0.0f;
};

extern visionSettingsRecord visionSettings;

// The four levels and the minimum object size back to defaultEmotionSettings.
void resetEmotionSettings(visionSettingsRecord& settings);

// The model parameters of the record set to `parameters`.
void setModelParameters(visionSettingsRecord& settings, const backgroundModelParameters& parameters);
// Whether the record's model parameters are exactly `parameters`.
bool hasModelParameters(const visionSettingsRecord& settings, const backgroundModelParameters& parameters);
