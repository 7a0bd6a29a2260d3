#pragma once
// What vorn-head does with each message, window or not: calibration, the
// pose for the head and for VMC, the last ten seconds for the chart, and the
// message rate for the status line. Time is passed in (seconds since start),
// so tests can drive it.

#include "messaging/messageCheck.h"
#include "tools/head/headCalibrator.h"
#include "tools/head/headPose.h"

#include <algorithm>
#include <deque>
#include <functional>

struct chartSample {
    double time = 0;
    float horizontalAngle = 0;
    float verticalAngle = 0;
    float intensity = 0;
    int emotionCode = 9;
};

class headSession {
public:
    static constexpr double chartSeconds = 10.0;
    static constexpr double silenceSeconds = 1.0;

    explicit headSession(headCalibration calibration = {}, bool mirror = false)
        : calibrator_(calibration), mirror_(mirror) {}

    // Called with the new calibration whenever a finished step changed it.
    std::function<void(const headCalibration&)> onCalibrationChanged;
    // Called with the pose for every message (after calibration; during
    // calibration the operator's direction).
    std::function<void(const headPose&, double time)> onPose;

    void message(const gazeMessage& message, double time);
    // The display's clock: abandons a calibration point vorn stopped sending
    // (see headCalibrator).
    void checkCalibration(double time);

    // The operator's turn during calibration (in the displayed sense: with
    // --mirror a turn to the right is the message's left).
    void turn(double yawChange, double pitchChange);
    void clearCalibration();

    const headCalibration& calibration() const { return calibrator_.calibration(); }
    int calibrationStep() const { return calibrator_.step(); }
    // The point abandoned since the last message, or 0.
    int abandonedCalibrationStep() const { return abandonedStep_; }
    const headPose& pose() const { return pose_; }
    const gazeInput& lastMessage() const { return last_; }
    bool mirrored() const { return mirror_; }

    const std::deque<chartSample>& chart() const { return chart_; }
    // Messages received in the last second before `time`.
    int messagesPerSecond(double time) const;
    bool silent(double time) const { return !anyMessage_ || time - lastMessage_ > silenceSeconds; }
    // From this time on nothing shown changes with time alone, until the next
    // message: the last one has scrolled out of the chart (and the rate and
    // silence shown have settled with it). Before any message: at once.
    double stillFrom() const {
        return anyMessage_ ? lastMessage_ + std::max(chartSeconds, headCalibrator::abandonAfterSeconds) : 0.0;
    }

private:
    headPose calibrationPose(const gazeInput& input) const;
    void trim(double time);

    headCalibrator calibrator_;
    bool mirror_;
    headPose pose_;
    gazeInput last_;
    std::deque<chartSample> chart_;
    std::deque<double> recent_;
    int abandonedStep_ = 0;
    bool anyMessage_ = false;
    double lastMessage_ = 0;
};
