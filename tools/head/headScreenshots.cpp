// vorn-head-screenshots OUTDIR: renders vorn-head's window offscreen for each
// emotion (and once turned, once calibrating) into OUTDIR/head-*.png, for the
// README. Feeds a scripted run of messages to the real window.

#include "tools/head/headWindow.h"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: vorn-head-screenshots OUTDIR\n";
        return 2;
    }
    const QDir out(argv[1]);
    double clock = 0;
    headSession session;
    // The window's clock is the scripted `clock`, so time moves only as `play` advances it. Empty
    // counts keep the status line's counters at zero.
    headWindow window(session, [&clock] { return clock; }, [] { return receiveCounts{}; });
    // Without this hook the session's poses would never reach the window.
    session.onPose = [&window](const headPose& pose, double) { window.showPose(pose); };
    window.resize(480, 600);
    window.show();

    std::uint32_t sequence = 0;
    // Eight seconds of a figure moving about, the emotion given, at 30 per second.
    auto play = [&](int emotion, float intensity, float horizontal, float vertical, int step = 0) {
        // 240 messages at 1/30 s each make the eight seconds.
        for (int i = 0; i < 240; ++i) {
            clock += 1.0 / 30;
            gazeMessage m;
            m.sequence = ++sequence;
            // Outside calibration the figure sways by up to 0.15 rad. During a calibration step it
            // holds still.
            const double wander = step ? 0.0 : 0.15 * std::sin(clock * 0.8);
            m.horizontalAngle = static_cast<float>(horizontal + wander);
            m.verticalAngle = vertical;
            m.emotionCode = emotion;
            // Intensity ramps up over the first 60 messages (two seconds). At i = 30 it is half
            // the target, and from i = 60 on it is the full value.
            m.emotionIntensity = intensity * static_cast<float>(std::min(1.0, i / 60.0));
            m.calibrationStep = step;
            session.message(m, clock);
            // Called directly because no event loop runs. Each call eases the head by the clock's
            // advance since the previous tick.
            window.tick();
        }
    };
    struct shot {
        const char* name;
        int emotion;
        float intensity, horizontal, vertical;
        int step;
    } shots[] = {
        {"neutral", 9, 0.0f, 0.0f, 0.0f, 0}, {"happy", 0, 1.0f, -0.1f, 0.0f, 0},
        {"anger", 1, 0.9f, 0.1f, 0.05f, 0},  {"sad", 2, 1.0f, 0.0f, 0.1f, 0},
        {"surprise", 3, 1.0f, 0.0f, -0.1f, 0}, {"turned", 9, 0.0f, -0.8f, -0.25f, 0},
        {"calibrating", 0, 0.0f, -0.788111f, 0.0f, 2},
    };
    // Shots play one after another on the same session and window. The clock, the sequence numbers
    // and the calibrator's state carry over from each shot to the next.
    for (const shot& s : shots) {
        play(s.emotion, s.intensity, s.horizontal, s.vertical, s.step);
        const QString file = out.filePath(QString("head-%1.png").arg(s.name));
        // On a failed save the program stops with status 1, leaving the files already written in
        // place.
        if (!window.grab().save(file)) {
            std::cerr << "cannot write " << file.toStdString() << "\n";
            return 1;
        }
        std::cout << file.toStdString() << "\n";
    }
    return 0;
}
