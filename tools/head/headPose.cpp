#include "tools/head/headPose.h"

#include <algorithm>
#include <cmath>

expressionWeights expressionFor(int emotionCode, float intensity) {
    expressionWeights result;
    if (emotionCode < 0 || emotionCode > 3 || !(intensity > 0.0f))
        return result; // neutral; also catches NaN
    const double strength = std::min(static_cast<double>(intensity), 1.0);
    result.weight[static_cast<std::size_t>(emotionCode)] = strength;
    result[expressionChannel::neutral] = 1.0 - strength;
    return result;
}

headPose poseFor(const gazeInput& message, const headCalibration& calibration, bool mirror) {
    headPose pose;
    const double side = mirror ? -1.0 : 1.0;
    pose.yaw = side * (calibration.yawOffset + calibration.horizontalGain * message.horizontalAngle);
    pose.pitch = calibration.pitchOffset + calibration.verticalGain * message.verticalAngle;
    pose.expression = expressionFor(message.emotionCode, message.emotionIntensity);
    return pose;
}

std::array<double, 4> unityHeadRotation(double yaw, double pitch) {
    // The avatar faces the viewer, so turning towards the viewer's right is
    // the avatar's own left: a negative turn about Unity's Y. A positive turn
    // about X looks down. Unity composes Y after X.
    const double halfY = -yaw / 2.0;
    const double halfX = pitch / 2.0;
    const double cy = std::cos(halfY), sy = std::sin(halfY);
    const double cx = std::cos(halfX), sx = std::sin(halfX);
    return {cy * sx, sy * cx, -sy * sx, cy * cx};
}
