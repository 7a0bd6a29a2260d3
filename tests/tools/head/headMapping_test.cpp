// From message to head: pose and expression, the calibration arithmetic,
// Unity's rotation and the easing between messages.

#include <gtest/gtest.h>

#include <cmath>

#include "tools/head/headCalibrator.h"
#include "tools/head/headMotion.h"
#include "tools/head/headOptions.h"
#include "tools/head/headPose.h"

namespace {

gazeInput message(float horizontal, float vertical, int emotion = 9, float intensity = 0, int step = 0) {
    return {horizontal, vertical, emotion, intensity, step};
}

struct mappingCase {
    const char* name;
    gazeInput input;
    bool mirror;
    double yaw, pitch;
    std::array<double, 5> weights; // Joy, Angry, Sorrow, Surprised, Neutral
};

TEST(headMapping, messageGivesPoseAndExpression) {
    const mappingCase cases[] = {
        {"centre", message(0, 0), false, 0, 0, {0, 0, 0, 0, 1}},
        {"left edge, top", message(-1.00394f, -0.335883f), false, -1.00394, -0.335883, {0, 0, 0, 0, 1}},
        {"right edge, bottom", message(1.00394f, 0.335883f), false, 1.00394, 0.335883, {0, 0, 0, 0, 1}},
        {"mirror swaps left and right only", message(-0.5f, 0.2f), true, 0.5, 0.2, {0, 0, 0, 0, 1}},
        {"happy 0", message(0, 0, 0, 0.0f), false, 0, 0, {0, 0, 0, 0, 1}},
        {"happy 0.5", message(0, 0, 0, 0.5f), false, 0, 0, {0.5, 0, 0, 0, 0.5}},
        {"happy 1", message(0, 0, 0, 1.0f), false, 0, 0, {1, 0, 0, 0, 0}},
        {"happy 1.6 is the full expression", message(0, 0, 0, 1.6f), false, 0, 0, {1, 0, 0, 0, 0}},
        {"anger 0.5", message(0, 0, 1, 0.5f), false, 0, 0, {0, 0.5, 0, 0, 0.5}},
        {"sad 1", message(0, 0, 2, 1.0f), false, 0, 0, {0, 0, 1, 0, 0}},
        {"surprise 1.6", message(0, 0, 3, 1.6f), false, 0, 0, {0, 0, 0, 1, 0}},
        {"none at any intensity", message(0, 0, 9, 0.8f), false, 0, 0, {0, 0, 0, 0, 1}},
        {"unknown code", message(0, 0, 7, 0.8f), false, 0, 0, {0, 0, 0, 0, 1}},
        {"negative intensity", message(0, 0, 0, -0.3f), false, 0, 0, {0, 0, 0, 0, 1}},
    };
    for (const mappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const headPose pose = poseFor(c.input, headCalibration{}, c.mirror);
        EXPECT_NEAR(pose.yaw, c.yaw, 1e-6);
        EXPECT_NEAR(pose.pitch, c.pitch, 1e-6);
        for (int i = 0; i < expressionChannels; ++i)
            EXPECT_NEAR(pose.expression.weight[i], c.weights[i], 1e-6) << "channel " << i;
    }
}

TEST(headMapping, calibrationAppliesOffsetAndGainToEveryMessage) {
    const headCalibration c{0.1, -0.05, 1.5, 2.0};
    const headPose plain = poseFor(message(0.4f, 0.2f), c, false);
    EXPECT_NEAR(plain.yaw, 0.1 + 1.5 * 0.4, 1e-6);
    EXPECT_NEAR(plain.pitch, -0.05 + 2.0 * 0.2, 1e-6);
    // Mirroring turns the calibrated direction around, offset included.
    EXPECT_NEAR(poseFor(message(0.4f, 0.2f), c, true).yaw, -(0.1 + 1.5 * 0.4), 1e-6);
}

TEST(headCalibration, eachPointGivesItsPart) {
    // vorn's three points for a frame whose sides are multiples of ten.
    const double h2 = -0.788111, v3 = 0.219821;
    headCalibration c;
    c = applyCalibrationPoint(c, 1, 0, 0, 0.12, -0.04);
    EXPECT_DOUBLE_EQ(c.yawOffset, 0.12);
    EXPECT_DOUBLE_EQ(c.pitchOffset, -0.04);
    EXPECT_DOUBLE_EQ(c.horizontalGain, 1);
    c = applyCalibrationPoint(c, 2, h2, 0, -0.9, -0.04);
    EXPECT_NEAR(c.horizontalGain, (-0.9 - 0.12) / h2, 1e-12);
    EXPECT_DOUBLE_EQ(c.yawOffset, 0.12); // the later points keep the offsets
    c = applyCalibrationPoint(c, 3, 0, v3, 0.12, 0.3);
    EXPECT_NEAR(c.verticalGain, (0.3 + 0.04) / v3, 1e-12);
    // The calibrated mapping now sends each point where the operator looked.
    EXPECT_NEAR(c.yawOffset + c.horizontalGain * h2, -0.9, 1e-12);
    EXPECT_NEAR(c.pitchOffset + c.verticalGain * v3, 0.3, 1e-12);
    // A point on the centre line cannot give a gain: it stays.
    EXPECT_DOUBLE_EQ(applyCalibrationPoint(c, 2, 0, 0, 0.5, 0).horizontalGain, c.horizontalGain);
    EXPECT_DOUBLE_EQ(applyCalibrationPoint(c, 3, 0, 0, 0, 0.5).verticalGain, c.verticalGain);
}

TEST(headCalibration, stepsTakeTheOperatorsDirectionWhenTheyEnd) {
    headCalibrator calibrator;
    EXPECT_FALSE(calibrator.message(message(0, 0, 0, 0, 1), 0));
    EXPECT_EQ(calibrator.step(), 1);
    calibrator.turn(0.2, 0.1);
    EXPECT_FALSE(calibrator.message(message(0, 0, 0, 0, 1), 0)); // still point 1
    EXPECT_TRUE(calibrator.message(message(-0.788111f, 0, 0, 0, 2), 0));
    EXPECT_NEAR(calibrator.calibration().yawOffset, 0.2, 1e-9);
    EXPECT_NEAR(calibrator.calibration().pitchOffset, 0.1, 1e-9);
    // Point 2 starts where the new calibration already points.
    EXPECT_NEAR(calibrator.yaw(), 0.2 - 0.788111, 1e-6);
    // Left alone, a point changes nothing.
    EXPECT_FALSE(calibrator.message(message(0, 0.219821f, 0, 0, 3), 0));
    EXPECT_DOUBLE_EQ(calibrator.calibration().horizontalGain, 1);
    calibrator.turn(0, 0.1);
    EXPECT_TRUE(calibrator.message(message(0.3f, 0.1f), 0)); // an ordinary message ends point 3
    EXPECT_EQ(calibrator.step(), 0);
    EXPECT_NEAR(calibrator.calibration().verticalGain, 1.0 + 0.1 / 0.219821, 1e-6);
    // Turning outside calibration does nothing.
    const headCalibration kept = calibrator.calibration();
    calibrator.turn(1, 1);
    EXPECT_FALSE(calibrator.message(message(0, 0), 0));
    EXPECT_EQ(calibrator.calibration(), kept);
}

// Anyone who can reach the socket or the UDP port can send calibration
// messages whose angles change while a point is shown. Without the operator's
// turn they must leave the calibration as it was (once, the gain was taken
// from the first message's direction over the last message's angle: a
// thousandfold per round, inf after a hundred rounds, NaN poses and VMC
// bundles from then on); with a turn, the turn counts against the angle the
// point ended with.
TEST(headCalibration, pointAnglesThatChangeWhileShownDoNotMoveTheCalibration) {
    headCalibrator calibrator;
    for (int round = 0; round < 120; ++round)
        for (const int step : {1, 2, 3}) {
            calibrator.message(message(1.00394f, -0.335883f, 0, 0, step), round);
            calibrator.message(message(0.001f, 0.001f, 0, 0, step), round);
            calibrator.message(message(-0.5f, 0.2f, 0, 0, step), round);
        }
    calibrator.message(message(0, 0), 200);
    const headCalibration c = calibrator.calibration();
    EXPECT_NEAR(c.horizontalGain, 1, 1e-9);
    EXPECT_NEAR(c.verticalGain, 1, 1e-9);
    EXPECT_NEAR(c.yawOffset, 0, 1e-9);
    EXPECT_NEAR(c.pitchOffset, 0, 1e-9);

    // The operator turns 0.1 while point 2 moves from -0.5 to -0.788111.
    calibrator.message(message(-0.5f, 0, 0, 0, 2), 201);
    calibrator.turn(0.1, 0);
    calibrator.message(message(-0.788111f, 0, 0, 0, 2), 201);
    EXPECT_NEAR(calibrator.yaw(), -0.788111 + 0.1, 1e-6);
    EXPECT_TRUE(calibrator.message(message(0, 0), 201));
    EXPECT_NEAR(calibrator.calibration().horizontalGain, 1 + 0.1 / -0.788111, 1e-6);
}

// vorn gone in the middle of point 2 (times in seconds): the point is
// abandoned, not taken, neither by the clock nor by a late message.
TEST(headCalibration, aPointVornStopsSendingIsAbandoned) {
    const double wait = headCalibrator::abandonAfterSeconds;
    for (const bool byClock : {true, false}) {
        headCalibrator calibrator;
        calibrator.message(message(0, 0, 0, 0, 1), 0.0);
        calibrator.turn(0.2, 0.1);
        ASSERT_TRUE(calibrator.message(message(-0.788111f, 0, 0, 0, 2), 1.0)); // point 1 taken
        const headCalibration afterPoint1 = calibrator.calibration();
        calibrator.turn(-0.3, 0);
        EXPECT_EQ(calibrator.abandonIfSilent(1.0 + wait - 0.1), 0) << "not yet";
        EXPECT_EQ(calibrator.step(), 2);
        if (byClock) {
            EXPECT_EQ(calibrator.abandonIfSilent(1.0 + wait + 0.1), 2);
            EXPECT_EQ(calibrator.step(), 0);
            EXPECT_EQ(calibrator.abandonIfSilent(1.0 + wait + 1), 0) << "abandoned once";
        }
        // vorn back with ordinary messages: point 2 is not taken.
        EXPECT_FALSE(calibrator.message(message(0.1f, 0), 60.0)) << (byClock ? "by clock" : "by message");
        EXPECT_EQ(calibrator.step(), 0);
        EXPECT_EQ(calibrator.calibration(), afterPoint1);
    }
}

TEST(headRotation, unityQuaternionForYawAndPitch) {
    struct rotationCase {
        double yaw, pitch;
        std::array<double, 4> q; // x y z w
    };
    const double s = std::sin(0.25), c = std::cos(0.25);
    const rotationCase cases[] = {
        {0, 0, {0, 0, 0, 1}},
        // Towards the viewer's right is the avatar's left: negative about Y.
        {0.5, 0, {0, -s, 0, c}},
        {-0.5, 0, {0, s, 0, c}},
        // Down is positive about X.
        {0, 0.5, {s, 0, 0, c}},
        // Both: Y applied after X.
        {0.5, 0.5, {c * s, -s * c, s * s, c * c}},
    };
    for (const rotationCase& r : cases) {
        const auto q = unityHeadRotation(r.yaw, r.pitch);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(q[i], r.q[i], 1e-12) << "yaw " << r.yaw << " pitch " << r.pitch << " component " << i;
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-12);
    }
}

TEST(headMotion, eyesLeadTheHeadFollowsAndBothArrive) {
    headMotion motion;
    headPose target;
    target.yaw = 0.8;
    target.pitch = -0.2;
    target.expression = expressionFor(0, 1.0f);
    motion.setTarget(target);
    motion.advance(0.1);
    const headMotionState early = motion.state();
    EXPECT_GT(early.eyeYaw, 0.65);               // the eyes are most of the way
    EXPECT_LT(early.headYaw, 0.4);               // the head is well behind
    EXPECT_LT(early.eyePitch, early.headPitch);  // in both directions
    EXPECT_GT(early.expression[expressionChannel::joy], 0.3);
    EXPECT_LT(early.expression[expressionChannel::joy], 1.0);
    // Many short display frames or one long one end in the same place.
    headMotion stepped;
    stepped.setTarget(target);
    for (int i = 0; i < 60; ++i)
        stepped.advance(1.0 / 60);
    motion.advance(0.9);
    EXPECT_NEAR(stepped.state().headYaw, motion.state().headYaw, 1e-9);
    EXPECT_NEAR(motion.state().headYaw, 0.8, 0.02);
    EXPECT_NEAR(motion.state().expression[expressionChannel::neutral], 0.0, 1e-2);
}

TEST(headOptions, windowGeometry) {
    windowGeometry g;
    ASSERT_TRUE(parseGeometry("480x640+10+20", g));
    EXPECT_EQ(g.width, 480);
    EXPECT_EQ(g.height, 640);
    EXPECT_EQ(g.x, 10);
    EXPECT_EQ(g.y, 20);
    EXPECT_FALSE(g.fromRight);
    EXPECT_FALSE(g.fromBottom);
    ASSERT_TRUE(parseGeometry("480x640-0-5", g));
    EXPECT_TRUE(g.fromRight);
    EXPECT_TRUE(g.fromBottom);
    EXPECT_EQ(g.y, 5);
    for (const char* bad : {"", "480x640", "480x640+1", "0x640+0+0", "480x640+0+0x", "480x640*0+0", "480x640+-3+0",
                            "480x640+0+0 ", "480x640 +0+0", "480 x640+0+0", "480X640+0+0", "480x640+0++-1",
                            "480x640+0+", "x640+0+0", "480x640+2147483648+0"})
        EXPECT_FALSE(parseGeometry(bad, g)) << bad;
}

// Each number as written: the looser spellings %d always took (white space
// before a number, a sign of its own, leading zeros) keep their meaning, and
// one past int is no longer wrapped (%d made 4294967297 a width of 1).
TEST(headOptions, windowGeometryNumbersReadAsWritten) {
    const struct {
        const char* text;
        int width, height, x, y;
        bool fromRight, fromBottom;
        bool taken = true;
    } cases[] = {
        {" 480x640+10+20", 480, 640, 10, 20, false, false},
        {"480x\t640+ 10- 20", 480, 640, 10, 20, false, true},
        {"+480x+640++10-+20", 480, 640, 10, 20, false, true},
        {"00480x0640-0+-0", 480, 640, 0, 0, true, false},
        {"1x1+2147483647+2147483647", 1, 1, 2147483647, 2147483647, false, false},
        // Sizes past int stay too large, for the bound on the window's side.
        {"4294967297x100+0+0", 2147483647, 100, 0, 0, false, false},
        {"100x99999999999999999999-0-0", 100, 2147483647, 0, 0, true, true},
        {"100x100+4294967296+0", 100, 100, 0, 0, false, false, false},
        {"100x100+0-4294967297", 100, 100, 0, 0, false, true, false},
    };
    for (const auto& c : cases) {
        windowGeometry g;
        const bool taken = parseGeometry(c.text, g);
        EXPECT_EQ(taken, c.taken) << c.text;
        EXPECT_EQ(g.positionTooLarge, !c.taken) << c.text;
        if (!taken)
            continue;
        EXPECT_EQ(g.width, c.width) << c.text;
        EXPECT_EQ(g.height, c.height) << c.text;
        EXPECT_EQ(g.x, c.x) << c.text;
        EXPECT_EQ(g.y, c.y) << c.text;
        EXPECT_EQ(g.fromRight, c.fromRight) << c.text;
        EXPECT_EQ(g.fromBottom, c.fromBottom) << c.text;
    }
}

} // namespace
