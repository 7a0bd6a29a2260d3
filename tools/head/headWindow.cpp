/*
 * Draws vorn-head's window and handles the operator's input. headView paints the eased head from
 * headMotion, the last message's emotion in words, and a banner for an open or abandoned
 * calibration point. Its arrow keys and mouse drags turn the session. headWindow owns the motion,
 * lays out the view, the strip chart and the status label, and runs a frame timer. Each timer tick
 * checks for an abandoned calibration, advances the motion, refreshes the status and repaints. The
 * tick stops the timer once the head has arrived and the chart has settled. wake restarts it when
 * something new comes in.
 */
#include "tools/head/headWindow.h"

#include "messaging/messageCheck.h"
#include "tools/head/headPainter.h"
#include "tools/head/stripChart.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {
// Indexed by calibration step 1 to 3. Index 0 is empty because step 0 means no calibration.
const char* const stepNames[] = {"", "Centre", "Horizontal", "Vertical"};
}

headView::headView(headSession& session, const headMotion& motion, QWidget* parent)
    : QWidget(parent), session_(session), motion_(motion) {
    // Strong focus lets the arrow keys reach this widget.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(240, 220);
}

void headView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(228, 232, 238));
    // Paints from the motion's eased state rather than the session's pose, so the head glides
    // toward each new pose.
    paintHead(p, QRectF(rect()), motion_.state());
    // What the last message said, in words, for those who read faces poorly.
    const gazeInput& last = session_.lastMessage();
    p.setPen(QColor(60, 60, 70));
    // Only codes 0 to 3 with a positive intensity are named. Anything else, such as calibration
    // messages at intensity 0, reads "none".
    const bool shown = last.emotionIntensity > 0.0f && last.emotionCode >= 0 && last.emotionCode <= 3;
    p.drawText(QRectF(rect()).adjusted(8, 0, -8, -6), Qt::AlignLeft | Qt::AlignBottom,
               shown ? QString("%1 %2").arg(emotionName(last.emotionCode)).arg(last.emotionIntensity, 0, 'f', 2)
                     : QString("none"));
    // The calibration prompt takes precedence. The abandoned notice shows only while no step is
    // open.
    if (const int step = session_.calibrationStep(); step != 0)
        paintCalibrationPrompt(p, step);
    else if (const int abandoned = session_.abandonedCalibrationStep(); abandoned != 0)
        paintAbandonedCalibration(p, abandoned);
}

void headView::paintAbandonedCalibration(QPainter& p, int step) {
    p.fillRect(QRectF(0, 0, width(), 64), QColor(255, 236, 200, 225));
    p.setPen(Qt::black);
    p.drawText(QRectF(8, 4, width() - 16, 56), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               QString("Calibration abandoned: vorn sent nothing for %1 s during point %2 of 3, "
                       "which was not taken.")
                   .arg(headCalibrator::abandonAfterSeconds, 0, 'f', 0)
                   .arg(step));
}

// Which point vorn shows: a small picture of the video with the cross where
// vorn draws it, and what to do.
void headView::paintCalibrationPrompt(QPainter& p, int step) {
    const QRectF banner(0, 0, width(), 64);
    p.fillRect(banner, QColor(255, 255, 255, 225));
    const QRectF video(8, 8, 64, 48);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(video);
    // The cross sits at fractions of the small video. Step 1 puts it in the centre, step 2 at 10%
    // from the left, and step 3 at 90% down. For step 2 the vertical line falls at x = 8 + 0.1 *
    // 64 = 14.4.
    const double column = step == 2 ? 0.1 : 0.5;
    const double row = step == 3 ? 0.9 : 0.5;
    p.setPen(QPen(Qt::red, 2));
    p.drawLine(QPointF(video.left(), video.top() + row * video.height()),
               QPointF(video.right(), video.top() + row * video.height()));
    p.drawLine(QPointF(video.left() + column * video.width(), video.top()),
               QPointF(video.left() + column * video.width(), video.bottom()));
    p.setPen(Qt::black);
    p.drawText(QRectF(80, 4, width() - 88, 56), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               QString("Calibrating point %1 of 3 (%2). Turn the head with the arrow keys or by dragging "
                       "until it looks at the red cross in vorn's video.")
                   .arg(step)
                   .arg(stepNames[step]));
}

void headView::keyPressEvent(QKeyEvent* event) {
    // Shift gives 0.005 rad per press instead of 0.02.
    const double step = (event->modifiers() & Qt::ShiftModifier) ? fineKeyStep : keyStep;
    switch (event->key()) {
    case Qt::Key_Left: session_.turn(-step, 0); break;
    case Qt::Key_Right: session_.turn(step, 0); break;
    // Up sends a negative pitch change, and Down a positive one.
    case Qt::Key_Up: session_.turn(0, -step); break;
    case Qt::Key_Down: session_.turn(0, step); break;
    // Other keys go to the base class, and the early return skips the repaint.
    default: QWidget::keyPressEvent(event); return;
    }
    update();
}

void headView::mousePressEvent(QMouseEvent* event) {
    // Storing the press point makes the first move measure from the press, not from an old drag.
    // Taking focus lets the keys work after a click.
    lastDrag_ = event->position();
    setFocus();
}

void headView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->position() - lastDrag_;
    lastDrag_ = event->position();
    // At 0.004 rad per pixel, a 50-pixel drag turns the head by 0.2 rad.
    session_.turn(moved.x() * dragScale, moved.y() * dragScale);
    update();
}

headWindow::headWindow(headSession& session, std::function<double()> now, std::function<receiveCounts()> counts,
                       QWidget* parent)
    : QMainWindow(parent), session_(session), now_(std::move(now)), counts_(std::move(counts)) {
    setWindowTitle("vorn-head");
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = new headView(session_, motion_, central);
    chart_ = new stripChart(session_, central);
    layout->addWidget(view_, 1);
    layout->addWidget(chart_);
    setCentralWidget(central);
    status_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);

    QMenu* menu = menuBar()->addMenu("&Head");
    menu->addAction("&Clear calibration", this, [this] {
        session_.clearCalibration();
        wake();
    });
    menu->addSeparator();
    menu->addAction("&Quit", QKeySequence::Quit, this, &QWidget::close);

    connect(&frameTimer_, &QTimer::timeout, this, &headWindow::tick);
    // Fills the status line at once and starts or stops the timer according to the current state.
    tick();
    view_->setFocus();
}

void headWindow::showPose(const headPose& pose) {
    motion_.setTarget(pose);
    // The first pose is jumped to rather than eased from the motion's initial state.
    if (!settled_) {
        motion_.settle();
        settled_ = true;
    }
    wake();
}

void headWindow::wake() {
    if (frameTimer_.isActive())
        return;
    lastTick_ = now_(); // the head eases from now, not from when the display went still
    frameTimer_.start(frameInterval);
}

void headWindow::tick() {
    const double now = now_();
    // Runs on every tick, so a calibration point is abandoned even while no messages arrive.
    // stillFrom covers the abandon delay, so ticks last long enough to see it.
    session_.checkCalibration(now);
    motion_.advance(now - lastTick_);
    lastTick_ = now;
    // An idle window costs nothing: no ticks while nothing moves or scrolls.
    if (motion_.arrived() && now >= session_.stillFrom())
        frameTimer_.stop();
    else if (!frameTimer_.isActive())
        frameTimer_.start(frameInterval);
    // Moves the chart's right edge to this tick's time, so the chart scrolls without new messages.
    chart_->setNow(now);
    status_->setText(statusText());
    const headCalibration& c = session_.calibration();
    status_->setToolTip(QString("calibration: offset %1, %2 rad; gain %3, %4")
                            .arg(c.yawOffset, 0, 'f', 3)
                            .arg(c.pitchOffset, 0, 'f', 3)
                            .arg(c.horizontalGain, 0, 'f', 3)
                            .arg(c.verticalGain, 0, 'f', 3));
    view_->update();
    chart_->update();
}

QString headWindow::statusText() const {
    const double now = now_();
    const receiveCounts counts = counts_();
    QString text = session_.silent(now)
        ? QString("no messages")
        : QString("%1 messages/s").arg(session_.messagesPerSecond(now));
    text += QString(" · gaps %1 (%2 missing) · malformed %3").arg(counts.gaps).arg(counts.missing).arg(counts.malformed);
    const headCalibration& c = session_.calibration();
    // Any value different from the default-constructed calibration counts as calibrated.
    text += c == headCalibration{} ? " · not calibrated" : " · calibrated";
    if (session_.abandonedCalibrationStep() != 0)
        text += " · calibration abandoned";
    if (session_.mirrored())
        text += " · mirrored";
    return text;
}
