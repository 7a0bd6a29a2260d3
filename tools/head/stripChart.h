#pragma once
// The last ten seconds of messages: horizontal angle, vertical angle and
// intensity as three lines, the band behind them coloured by the emotion.

#include "tools/head/headSession.h"

#include <QColor>
#include <QWidget>

QColor emotionColour(int emotionCode);

class stripChart : public QWidget {
    Q_OBJECT
public:
    explicit stripChart(const headSession& session, QWidget* parent = nullptr);
    void setNow(double time) { now_ = time; }
    QSize sizeHint() const override { return {480, 140}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const headSession& session_;
    double now_ = 0;
};
