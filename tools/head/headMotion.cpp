/*
 * Moves eyes, head and expression weights toward a target by exponential easing, each with its own
 * time constant. advance() closes a share of the remaining gap, settle() jumps there at once, and
 * arrived() reports when every value is within 1e-4 of its target.
 */
#include "tools/head/headMotion.h"

#include <algorithm>
#include <cmath>

namespace {
// The share of the remaining way covered in `seconds` by an exponential ease.
double easeShare(double seconds, double timeConstant) {
    // Negative time counts as zero, so for a positive time constant the share lies in [0, 1). For
    // example, seconds equal to the time constant give 1 - e^-1, about 0.63.
    return 1.0 - std::exp(-std::max(seconds, 0.0) / timeConstant);
}
} // namespace

void headMotion::settle() {
    state_.headYaw = state_.eyeYaw = target_.yaw;
    state_.headPitch = state_.eyePitch = target_.pitch;
    state_.expression = target_.expression;
}

void headMotion::advance(double seconds) {
    const double eye = easeShare(seconds, eyeTimeConstant);
    const double head = easeShare(seconds, headTimeConstant);
    const double face = easeShare(seconds, expressionTimeConstant);
    // Eyes and head chase the same yaw and pitch; only their rates differ.
    state_.eyeYaw += (target_.yaw - state_.eyeYaw) * eye;
    state_.eyePitch += (target_.pitch - state_.eyePitch) * eye;
    state_.headYaw += (target_.yaw - state_.headYaw) * head;
    state_.headPitch += (target_.pitch - state_.headPitch) * head;
    for (int i = 0; i < expressionChannels; ++i)
        state_.expression.weight[i] += (target_.expression.weight[i] - state_.expression.weight[i]) * face;
}

bool headMotion::arrived() const {
    constexpr double close = 1e-4;
    const auto near = [](double value, double target) { return std::fabs(value - target) <= close; };
    bool all = near(state_.eyeYaw, target_.yaw) && near(state_.eyePitch, target_.pitch) &&
               near(state_.headYaw, target_.yaw) && near(state_.headPitch, target_.pitch);
    for (int i = 0; i < expressionChannels; ++i)
        all = all && near(state_.expression.weight[i], target_.expression.weight[i]);
    return all;
}
