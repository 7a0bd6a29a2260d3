#include "shell/releaseSlider.h"

#include <QMouseEvent>
#include <QWheelEvent>

CReleaseSlider::CReleaseSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, 100);
    setSingleStep(1);
    setPageStep(20);
    setTickPosition(QSlider::NoTicks);
}

void CReleaseSlider::mousePressEvent(QMouseEvent* event) {
    m_captured = true;
    QSlider::mousePressEvent(event);
}

void CReleaseSlider::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event); // the position is final before we report
    if (m_captured && event->buttons() == Qt::NoButton) {
        m_captured = false;
        emit releasedCapture();
    }
}

// A turn of the wheel is a whole gesture of the mouse, with no release to
// wait for: taken at once, so the slider never shows a level not in force.
void CReleaseSlider::wheelEvent(QWheelEvent* event) {
    const int before = value();
    QSlider::wheelEvent(event);
    if (value() != before)
        emit releasedCapture();
}
