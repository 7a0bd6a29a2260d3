// The window on the offscreen platform: calibration by arrow keys changes the
// kept calibration, the menu clears it, the status line, and each emotion
// shows on the drawn face.

#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QTest>

#include "tests/support/tempFolder.h"
#include "tools/head/calibrationSettings.h"
#include "tools/head/headWindow.h"

namespace {

gazeMessage message(std::uint32_t sequence, float horizontal, float vertical, int emotion, float intensity,
                    int step) {
    gazeMessage m;
    m.sequence = sequence;
    m.horizontalAngle = horizontal;
    m.verticalAngle = vertical;
    m.emotionCode = emotion;
    m.emotionIntensity = intensity;
    m.calibrationStep = step;
    return m;
}

// A window around a session whose calibration is kept in a scratch file, on
// a clock the test moves.
struct headWindowTest : ::testing::Test {
    testSupport::tempFolder dir{"vorn-head-window"};
    QSettings settings{QString::fromStdString(dir.file("head.ini")), QSettings::IniFormat};
    headSession session{loadCalibration(settings)};
    double clock = 0;
    receiveCounts counts;
    headWindow window{session, [this] { return clock; }, [this] { return counts; }};
    std::uint32_t sequence = 0;

    headWindowTest() {
        session.onCalibrationChanged = [this](const headCalibration& c) { saveCalibration(settings, c); };
        session.onPose = [this](const headPose& pose, double) { window.showPose(pose); };
        window.resize(480, 600);
        window.show();
    }
    void receive(float horizontal, float vertical, int step, int emotion = 0, float intensity = 0) {
        clock += 1.0 / 30;
        session.message(message(++sequence, horizontal, vertical, emotion, intensity, step), clock);
    }
    void press(Qt::Key key, int times) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(window.view(), key);
    }
    headCalibration kept() {
        QSettings reread(settings.fileName(), QSettings::IniFormat);
        return loadCalibration(reread);
    }
};

TEST_F(headWindowTest, arrowKeysDuringCalibrationChangeTheKeptCalibration) {
    const double key = headView::keyStep;
    receive(0, 0, 1);
    press(Qt::Key_Right, 5);
    press(Qt::Key_Down, 3);
    receive(0, 0, 1);
    receive(-0.788111f, 0, 2); // point 1 ends: the offsets are kept
    EXPECT_NEAR(kept().yawOffset, 5 * key, 1e-9);
    EXPECT_NEAR(kept().pitchOffset, 3 * key, 1e-9);
    press(Qt::Key_Left, 10);
    receive(0, 0.219821f, 3); // point 2 ends: the horizontal gain
    const double horizontalGain = (5 * key - 0.788111 - 10 * key - 5 * key) / -0.788111;
    EXPECT_NEAR(kept().horizontalGain, horizontalGain, 1e-6);
    press(Qt::Key_Up, 4);
    EXPECT_EQ(session.calibrationStep(), 3);
    receive(0.5f, 0, 0); // back to ordinary messages: the vertical gain
    const headCalibration c = kept();
    EXPECT_NEAR(c.verticalGain, (0.219821 - 4 * key) / 0.219821, 1e-6);
    EXPECT_EQ(session.calibrationStep(), 0);
    // Every later message goes through it.
    EXPECT_NEAR(session.pose().yaw, c.yawOffset + c.horizontalGain * 0.5, 1e-6);
    // Keys outside calibration do not touch it.
    press(Qt::Key_Right, 3);
    EXPECT_EQ(kept(), c);
    // A new session starts with what was kept.
    QSettings reread(settings.fileName(), QSettings::IniFormat);
    EXPECT_EQ(headSession(loadCalibration(reread)).calibration(), c);

    // The menu entry clears it.
    QAction* clear = nullptr;
    for (QAction* menu : window.menuBar()->actions())
        for (QAction* action : menu->menu()->actions())
            if (action->text().contains("Clear calibration"))
                clear = action;
    ASSERT_NE(clear, nullptr);
    clear->trigger();
    EXPECT_EQ(kept(), headCalibration{});
    EXPECT_EQ(session.calibration(), headCalibration{});
}

// vorn quits during point 2: after a few silent seconds the window says the
// calibration was abandoned, and what point 1 gave stays kept.
TEST_F(headWindowTest, aCalibrationVornLeavesIsAbandonedAndSaysSo) {
    receive(0, 0, 1);
    press(Qt::Key_Right, 5);
    receive(-0.788111f, 0, 2);
    const headCalibration afterPoint1 = kept();
    press(Qt::Key_Left, 10);
    clock += headCalibrator::abandonAfterSeconds - 0.5;
    window.tick();
    EXPECT_EQ(session.calibrationStep(), 2) << "not yet";
    EXPECT_TRUE(window.ticking()) << "still waiting to abandon it";
    clock += 1.0;
    window.tick();
    EXPECT_EQ(session.calibrationStep(), 0);
    EXPECT_EQ(session.abandonedCalibrationStep(), 2);
    EXPECT_TRUE(window.statusText().contains("calibration abandoned")) << window.statusText().toStdString();
    const QImage abandoned = window.view()->grab().toImage();
    EXPECT_EQ(kept(), afterPoint1);
    receive(0.1f, 0, 0); // vorn back: point 2 is not taken, the notice goes
    EXPECT_EQ(kept(), afterPoint1);
    EXPECT_EQ(session.abandonedCalibrationStep(), 0);
    EXPECT_FALSE(window.statusText().contains("abandoned"));
    EXPECT_NE(window.view()->grab().toImage(), abandoned);
}

TEST_F(headWindowTest, statusLineCountsAndFallsSilent) {
    EXPECT_TRUE(window.statusText().startsWith("no messages"));
    for (int i = 0; i < 30; ++i)
        receive(0.1f, 0, 0, 2, 0.5f);
    counts.gaps = 2;
    counts.missing = 7;
    counts.malformed = 3;
    const QString status = window.statusText();
    EXPECT_TRUE(status.startsWith("30 messages/s")) << status.toStdString();
    EXPECT_TRUE(status.contains("gaps 2 (7 missing)")) << status.toStdString();
    EXPECT_TRUE(status.contains("malformed 3")) << status.toStdString();
    clock += 1.2;
    EXPECT_TRUE(window.statusText().startsWith("no messages")) << window.statusText().toStdString();
}

// No ticks (and no repaints) while nothing changes: before any message,
// and once the head has arrived and the last message has left the chart.
TEST_F(headWindowTest, ticksOnlyWhileSomethingChanges) {
    window.tick();
    EXPECT_FALSE(window.ticking()) << "nothing has come yet";
    receive(0, 0, 0);
    receive(0.6f, 0.2f, 0, 3, 1.0f);
    EXPECT_TRUE(window.ticking()) << "a message arrived";
    EXPECT_FALSE(window.motion().arrived());
    clock += 3.0; // the head arrives; the chart still scrolls
    window.tick();
    EXPECT_TRUE(window.motion().arrived());
    EXPECT_TRUE(window.ticking());
    clock += headSession::chartSeconds;
    window.tick();
    EXPECT_FALSE(window.ticking()) << "idle";
    EXPECT_TRUE(window.statusText().startsWith("no messages"));

    // A datagram that only changes the counts: one tick shows it, then still.
    counts.malformed = 1;
    window.wake();
    EXPECT_TRUE(window.ticking());
    window.tick();
    EXPECT_FALSE(window.ticking());
    const auto status = window.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(status.begin(), status.end(), [](QLabel* l) { return l->text().contains("malformed 1"); }));

    // After a long still spell the head eases from the new message's time
    // instead of jumping.
    clock += 30.0;
    receive(-0.6f, 0, 0, 3, 1.0f);
    clock += 0.05;
    window.tick();
    EXPECT_GT(window.motion().state().headYaw, 0.0) << "jumped to the target";
    EXPECT_TRUE(window.ticking());
}

TEST_F(headWindowTest, eachEmotionChangesTheFaceAndTheHeadTurns) {
    auto faceFor = [&](int emotion, float intensity, float horizontal = 0) {
        receive(horizontal, 0, 0, emotion, intensity);
        clock += 3.0; // long enough for the ease to arrive
        window.tick();
        return window.view()->grab().toImage();
    };
    const QImage neutral = faceFor(9, 0);
    for (int emotion = 0; emotion < 4; ++emotion) {
        EXPECT_NE(faceFor(emotion, 1.0f), neutral) << "emotion " << emotion;
        EXPECT_EQ(faceFor(emotion, 0.0f), neutral) << "emotion " << emotion << " at intensity 0";
    }
    EXPECT_NE(faceFor(9, 0, 0.6f), neutral);
    EXPECT_NEAR(window.motion().state().headYaw, 0.6, 1e-3);
}

} // namespace
