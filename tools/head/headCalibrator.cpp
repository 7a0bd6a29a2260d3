#include "tools/head/headCalibrator.h"

#include <cmath>

namespace {
// Below this the point is too close to the centre to divide by.
constexpr double smallestSpan = 1e-3;
} // namespace

headCalibration applyCalibrationPoint(headCalibration c, int step, double horizontal, double vertical,
                                      double yaw, double pitch) {
    switch (step) {
    case 1: // the centre: the offsets that make this point's angles land on (yaw, pitch)
        c.yawOffset = yaw - c.horizontalGain * horizontal;
        c.pitchOffset = pitch - c.verticalGain * vertical;
        break;
    case 2:
        if (std::fabs(horizontal) >= smallestSpan)
            c.horizontalGain = (yaw - c.yawOffset) / horizontal;
        break;
    case 3:
        if (std::fabs(vertical) >= smallestSpan)
            c.verticalGain = (pitch - c.pitchOffset) / vertical;
        break;
    default:
        break;
    }
    return c;
}

int headCalibrator::abandonIfSilent(double time) {
    if (step_ == 0 || time - lastPointMessage_ <= abandonAfterSeconds)
        return 0;
    const int abandoned = step_;
    step_ = 0;
    return abandoned;
}

bool headCalibrator::message(const gazeInput& input, double time) {
    abandonIfSilent(time); // a point left long ago is not ended by a late message
    const int step = (input.calibrationStep >= 1 && input.calibrationStep <= 3) ? input.calibrationStep : 0;
    if (step != 0)
        lastPointMessage_ = time;
    bool changed = false;
    if (step != step_) {
        if (step_ != 0)
            changed = finishStep();
        step_ = step;
        if (step_ != 0) {
            // Start from where the current calibration already points, so a
            // point the operator leaves alone changes nothing.
            pointHorizontal_ = input.horizontalAngle;
            pointVertical_ = input.verticalAngle;
            yaw_ = calibration_.yawOffset + calibration_.horizontalGain * pointHorizontal_;
            pitch_ = calibration_.pitchOffset + calibration_.verticalGain * pointVertical_;
        }
    } else if (step_ != 0) {
        // The operator's direction moves with the point, so that only the
        // operator's turn counts: a gain taken from one angle's direction over
        // another angle grew without end under a sender that varies them.
        yaw_ += calibration_.horizontalGain * (double{input.horizontalAngle} - pointHorizontal_);
        pitch_ += calibration_.verticalGain * (double{input.verticalAngle} - pointVertical_);
        pointHorizontal_ = input.horizontalAngle;
        pointVertical_ = input.verticalAngle;
    }
    return changed;
}

void headCalibrator::turn(double yawChange, double pitchChange) {
    if (step_ == 0)
        return;
    yaw_ += yawChange;
    pitch_ += pitchChange;
}

bool headCalibrator::finishStep() {
    const headCalibration before = calibration_;
    calibration_ = applyCalibrationPoint(calibration_, step_, pointHorizontal_, pointVertical_, yaw_, pitch_);
    return !(calibration_ == before);
}
