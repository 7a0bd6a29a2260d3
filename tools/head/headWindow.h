#pragma once
// The window: the head, the strip chart below it, a status line, and a menu
// entry that clears the calibration. While vorn shows a calibration point the
// operator turns the head with the arrow keys (Shift: finer) or by dragging
// with the mouse.

#include "tools/head/headMotion.h"
#include "tools/head/headSession.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class stripChart;

// The receiver's counters the status line shows.
struct receiveCounts {
    std::uint64_t received = 0;
    std::uint64_t malformed = 0;
    std::uint64_t gaps = 0;    // irregularities in the sequence
    std::uint64_t missing = 0; // messages skipped in gaps
};

// The head itself, with the calibration prompt over it.
class headView : public QWidget {
    Q_OBJECT
public:
    static constexpr double keyStep = 0.02;      // radians per arrow key press
    static constexpr double fineKeyStep = 0.005; // with Shift
    static constexpr double dragScale = 0.004;   // radians per pixel dragged

    headView(headSession& session, const headMotion& motion, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {480, 420}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void paintCalibrationPrompt(QPainter& painter, int step);
    void paintAbandonedCalibration(QPainter& painter, int step);

    headSession& session_;
    const headMotion& motion_;
    QPointF lastDrag_;
};

class headWindow : public QMainWindow {
    Q_OBJECT
public:
    // `now` gives seconds since start; `counts` the receiver's counters.
    headWindow(headSession& session, std::function<double()> now, std::function<receiveCounts()> counts,
               QWidget* parent = nullptr);

    // A new pose from a message (or the operator's turn).
    void showPose(const headPose& pose);
    QString statusText() const;
    headView* view() const { return view_; }
    const headMotion& motion() const { return motion_; }
    // One display tick (the timer calls it at the display rate while
    // something changes, and stops when nothing does).
    void tick();
    // Something may have changed (a datagram arrived, counted or not): ticks
    // again until everything is still.
    void wake();
    bool ticking() const { return frameTimer_.isActive(); }

private:
    static constexpr int frameInterval = 16; // ms, about the display rate

    headSession& session_;
    std::function<double()> now_;
    std::function<receiveCounts()> counts_;
    headMotion motion_;
    bool settled_ = false;
    double lastTick_ = 0;
    headView* view_;
    stripChart* chart_;
    QLabel* status_;
    QTimer frameTimer_;
};
