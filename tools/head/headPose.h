#pragma once
// What the head should do for one gaze message: where it turns (after the
// operator's calibration) and how strongly each expression shows.
//
// Angles are radians as seen by someone facing the head's window: yaw > 0
// turns the face towards the viewer's right, pitch > 0 turns it down. Without
// --mirror the face turns towards the side of vorn's video where the target
// is, so a negative horizontal angle (target left of the image centre) gives
// a negative yaw.

#include <array>

// The six numbers of a gaze message that the head uses.
struct gazeInput {
    float horizontalAngle = 0;
    float verticalAngle = 0;
    int emotionCode = 9;
    float emotionIntensity = 0;
    int calibrationStep = 0;
};

// The operator's calibration: yaw = yawOffset + horizontalGain x angle, and
// the same for pitch. The identity maps message angles to head angles 1:1.
struct headCalibration {
    double yawOffset = 0;
    double pitchOffset = 0;
    double horizontalGain = 1;
    double verticalGain = 1;
    bool operator==(const headCalibration&) const = default;
};

// Expression weights 0..1, in the order VMC names them.
enum class expressionChannel { joy, angry, sorrow, surprised, neutral };
inline constexpr int expressionChannels = 5;
struct expressionWeights {
    std::array<double, expressionChannels> weight{0, 0, 0, 0, 1};
    double operator[](expressionChannel c) const { return weight[static_cast<int>(c)]; }
    double& operator[](expressionChannel c) { return weight[static_cast<int>(c)]; }
};

struct headPose {
    double yaw = 0;
    double pitch = 0;
    expressionWeights expression;
};

// Emotion code 0 Happy, 1 Anger, 2 Sad, 3 Surprise at the given intensity
// (clamped to 0..1, so the brief peaks above 1 show as the full expression);
// Neutral takes the rest. Code 9 and any unknown code are neutral.
expressionWeights expressionFor(int emotionCode, float intensity);

// The head angles for the message angles under `calibration`; `mirror`
// swaps left and right.
headPose poseFor(const gazeInput& message, const headCalibration& calibration, bool mirror);

// Unity's rotation for the head (left-handed, Y up, the avatar facing +Z
// towards the viewer): x, y, z, w.
std::array<double, 4> unityHeadRotation(double yaw, double pitch);
