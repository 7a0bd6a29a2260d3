#pragma once
// Draws the head with QPainter alone: a face on a sphere turned by the head's
// yaw and pitch, eyes that point on their own, and the expression from the
// five weights.

#include "tools/head/headMotion.h"

#include <QRectF>

class QPainter;

void paintHead(QPainter& painter, const QRectF& area, const headMotionState& state);
