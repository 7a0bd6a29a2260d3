#pragma once
// The drawn head's state between messages: it eases towards the latest pose
// at the display rate, whatever rate the messages come at. The eyes lead
// (short time constant), the head follows (longer), the face changes in
// between.

#include "tools/head/headPose.h"

struct headMotionState {
    double headYaw = 0, headPitch = 0; // where the head points
    double eyeYaw = 0, eyePitch = 0;   // where the eyes point (the head's angle plus the eyes' turn)
    expressionWeights expression;
};

class headMotion {
public:
    static constexpr double eyeTimeConstant = 0.05;        // seconds
    static constexpr double headTimeConstant = 0.25;
    static constexpr double expressionTimeConstant = 0.15;

    void setTarget(const headPose& target) { target_ = target; }
    const headPose& target() const { return target_; }
    // Jumps to the target at once (the first message, or a test).
    void settle();
    // Moves `seconds` of time towards the target.
    void advance(double seconds);
    const headMotionState& state() const { return state_; }
    // Close enough to the target that no further step shows (a ten-thousandth
    // of a radian, of an expression weight): the display may stop ticking.
    bool arrived() const;

private:
    headPose target_;
    headMotionState state_;
};
