#pragma once
// Calibration on the head's side. While vorn shows calibration point 1, 2 or
// 3 it sends that point's angles with the step number; meanwhile the operator
// turns the head (mouse or arrow keys) until it looks at the red cross. When
// the step moves on, the head's direction for that point is taken:
//   step 1 (centre)     gives the offsets,
//   step 2 (horizontal) gives the horizontal gain,
//   step 3 (vertical)   gives the vertical gain.
// All angles here are unmirrored (the message's own left and right).
// When no calibration message has come for abandonAfterSeconds (vorn quit or
// stopped mid-way), the point shown is abandoned: it is not taken, and a late
// message cannot end it as if the operator had confirmed it. Points finished
// before it stay as they were kept.

#include "tools/head/headPose.h"

#include <optional>

class headCalibrator {
public:
    explicit headCalibrator(headCalibration start = {}) : calibration_(start) {}

    const headCalibration& calibration() const { return calibration_; }
    void reset() { calibration_ = {}; }

    // vorn sends a calibration message with every frame, so a few seconds
    // without one mean it is gone, not slow.
    static constexpr double abandonAfterSeconds = 5.0;

    // Feeds one message's step and angles, received at `time` (seconds).
    // Returns true when a step ended and the calibration changed as a result
    // (then it should be kept).
    bool message(const gazeInput& input, double time);
    // At `time`: abandons the point shown when its last message is older than
    // abandonAfterSeconds. Returns the step abandoned, or 0.
    int abandonIfSilent(double time);

    // The operator turns the head while a point is shown (no effect otherwise).
    void turn(double yawChange, double pitchChange);

    int step() const { return step_; }
    // The head's direction the operator has set for the current point.
    double yaw() const { return yaw_; }
    double pitch() const { return pitch_; }

private:
    bool finishStep();

    headCalibration calibration_;
    int step_ = 0;
    double lastPointMessage_ = 0;               // when the point's last message came
    double yaw_ = 0, pitch_ = 0;                // the operator's direction
    float pointHorizontal_ = 0, pointVertical_ = 0; // the point's message angles
};

// The arithmetic of one finished step: the head looked at (yaw, pitch) while
// the message carried (horizontal, vertical). A point that cannot give a gain
// (its angle equals the centre's) leaves the gain unchanged.
headCalibration applyCalibrationPoint(headCalibration calibration, int step, double horizontal,
                                      double vertical, double yaw, double pitch);
