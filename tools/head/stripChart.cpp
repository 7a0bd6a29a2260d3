/*
 * Paints the session's last chartSeconds of samples, with the right edge at the time set by
 * setNow. Behind the lines, a band is coloured by each sample's emotion and shaded by its
 * intensity. Three lines are drawn on top: horizontal angle, vertical angle and intensity. Drawing
 * is clipped to the plot area, then unclipped for the legend row below it.
 */
#include "tools/head/stripChart.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

// Codes 0 to 3 get their own colours. Every other code, 9 included, is grey.
QColor emotionColour(int emotionCode) {
    switch (emotionCode) {
    case 0: return {250, 200, 60};  // Happy
    case 1: return {220, 60, 50};   // Anger
    case 2: return {70, 110, 210};  // Sad
    case 3: return {170, 90, 210};  // Surprise
    default: return {150, 150, 150};
    }
}

stripChart::stripChart(const headSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setMinimumHeight(110);
}

void stripChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The bottom 18 px are reserved for the legend.
    const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -18);
    p.fillRect(rect(), QColor(30, 32, 36));
    const double span = headSession::chartSeconds;
    // Maps a time to x. With the area's right edge at 404 and a width of 400, a sample 5 s old
    // lands at 404 - 200 = 204. Older samples fall left of the area and are clipped.
    auto xAt = [&](double time) { return area.right() - (now_ - time) / span * area.width(); };
    const auto& samples = session_.chart();
    p.setClipRect(area);

    // Emotion band: each sample's emotion until the next sample, its
    // intensity as the band's strength.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double start = xAt(samples[i].time);
        // The last sample's band reaches up to now.
        const double end = i + 1 < samples.size() ? xAt(samples[i + 1].time) : xAt(now_);
        // An emotion at intensity 0 (as in calibration messages) shows as none.
        const bool none = !(samples[i].intensity > 0.0f);
        QColor c = emotionColour(none ? 9 : samples[i].emotionCode);
        // Alpha is 60 + 120 * min(intensity, 1). Intensity 0.5 gives 120, and none gives 40.
        c.setAlpha(none ? 40 : 60 + static_cast<int>(120 * std::min(samples[i].intensity, 1.0f)));
        // At least 1 px wide, so samples very close in time stay visible.
        p.fillRect(QRectF(start, area.top(), std::max(end - start, 1.0), area.height()), c);
    }
    p.setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
    p.drawLine(QPointF(area.left(), area.center().y()), QPointF(area.right(), area.center().y()));

    // Angles: ±1.1 rad fills the height (the vertical angle is scaled 3x so
    // its smaller range reads); intensity 0..1.6 from the bottom.
    auto line = [&](QColor colour, const std::function<double(const chartSample&)>& y) {
        QPainterPath path;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const QPointF point(xAt(samples[i].time), y(samples[i]));
            // The first sample starts the path and each later one extends it.
            i == 0 ? path.moveTo(point) : path.lineTo(point);
        }
        p.setPen(QPen(colour, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    const double half = area.height() / 2;
    line(QColor(255, 255, 255), [&](const chartSample& s) { return area.center().y() - s.horizontalAngle / 1.1 * half; });
    line(QColor(90, 220, 220), [&](const chartSample& s) { return area.center().y() - 3.0 * s.verticalAngle / 1.1 * half; });
    // An intensity of 1.6 reaches the top, and higher values are clipped.
    line(QColor(255, 160, 40), [&](const chartSample& s) { return area.bottom() - s.intensity / 1.6 * area.height(); });

    // Clipping is turned off so the legend can draw in the reserved bottom strip.
    p.setClipping(false);
    p.setPen(QColor(220, 220, 220));
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    p.setFont(small);
    p.drawText(QRectF(4, height() - 16, width() - 8, 14), Qt::AlignLeft | Qt::AlignVCenter,
               "white: horizontal  cyan: vertical (x3)  orange: intensity  band: emotion");
    p.drawText(QRectF(4, height() - 16, width() - 8, 14), Qt::AlignRight | Qt::AlignVCenter, "last 10 s");
}
