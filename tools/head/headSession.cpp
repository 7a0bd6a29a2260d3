/*
 * Turns each gaze message into a head pose, feeding the calibrator first so a finished calibration
 * step applies to that same message. While a calibration step is open, the pose follows the
 * operator's turns instead of the message. Each message is also appended to a one-second rate
 * window and a chart history, and both are trimmed by the message's time. Time always comes in
 * from the caller, so callbacks and tests see the same clock.
 */
#include "tools/head/headSession.h"

void headSession::message(const gazeMessage& message, double time) {
    gazeInput input;
    input.horizontalAngle = message.horizontalAngle;
    input.verticalAngle = message.verticalAngle;
    input.emotionCode = message.emotionCode;
    input.emotionIntensity = message.emotionIntensity;
    input.calibrationStep = message.calibrationStep;
    // Kept so turn can rebuild the calibration pose between messages.
    last_ = input;

    // Any message clears an earlier abandoned-calibration notice.
    abandonedStep_ = 0;
    if (calibrator_.message(input, time) && onCalibrationChanged)
        onCalibrationChanged(calibrator_.calibration());
    // During calibration the head shows the operator's chosen direction, not the message's angles.
    pose_ = calibrator_.step() != 0 ? calibrationPose(input) : poseFor(input, calibrator_.calibration(), mirror_);

    anyMessage_ = true;
    lastMessage_ = time;
    recent_.push_back(time);
    chart_.push_back({time, input.horizontalAngle, input.verticalAngle, input.emotionIntensity, input.emotionCode});
    trim(time);
    if (onPose)
        onPose(pose_, time);
}

void headSession::checkCalibration(double time) {
    if (const int step = calibrator_.abandonIfSilent(time); step != 0)
        abandonedStep_ = step;
}

headPose headSession::calibrationPose(const gazeInput& input) const {
    headPose pose;
    const double side = mirror_ ? -1.0 : 1.0;
    pose.yaw = side * calibrator_.yaw();
    pose.pitch = calibrator_.pitch();
    pose.expression = expressionFor(input.emotionCode, input.emotionIntensity);
    return pose;
}

void headSession::turn(double yawChange, double pitchChange) {
    // Outside calibration, turns from keys or drags are ignored.
    if (calibrator_.step() == 0)
        return;
    calibrator_.turn(mirror_ ? -yawChange : yawChange, pitchChange);
    pose_ = calibrationPose(last_);
    if (onPose)
        onPose(pose_, lastMessage_);
}

void headSession::clearCalibration() {
    calibrator_.reset();
    abandonedStep_ = 0;
    if (onCalibrationChanged)
        onCalibrationChanged(calibrator_.calibration());
}

int headSession::messagesPerSecond(double time) const {
    int count = 0;
    // Counts times in (time-1, time]. For example, messages at 0.2, 0.9 and 1.5 with time 1.5
    // count 2, because 0.2 is not after 0.5.
    for (double t : recent_)
        count += t > time - 1.0 && t <= time;
    return count;
}

void headSession::trim(double time) {
    // The rate window drops times at or before time-1. The chart keeps a sample exactly
    // chartSeconds old, because its test is strict.
    while (!recent_.empty() && recent_.front() <= time - 1.0)
        recent_.pop_front();
    while (!chart_.empty() && chart_.front().time < time - chartSeconds)
        chart_.pop_front();
}
