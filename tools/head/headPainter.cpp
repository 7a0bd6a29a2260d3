#include "tools/head/headPainter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The expression as the face's features, from the weights.
struct faceShape {
    double mouthWidth, mouthCornerLift, mouthOpen, lipGap;
    double browInnerRaise, browOuterRaise, browInnerIn;
    double eyeOpen, cheekRaise;
};

faceShape shapeFor(const expressionWeights& e) {
    const double joy = e[expressionChannel::joy];
    const double angry = e[expressionChannel::angry];
    const double sorrow = e[expressionChannel::sorrow];
    const double surprised = e[expressionChannel::surprised];
    faceShape f{};
    f.mouthWidth = 1.0 + 0.35 * joy - 0.30 * angry - 0.35 * surprised - 0.05 * sorrow;
    f.mouthCornerLift = 0.16 * joy - 0.13 * sorrow - 0.02 * angry;
    f.mouthOpen = 0.24 * surprised + 0.05 * joy;
    f.lipGap = 0.012 * (1.0 - angry);
    f.browInnerRaise = 0.16 * sorrow - 0.15 * angry + 0.17 * surprised;
    f.browOuterRaise = -0.05 * sorrow + 0.06 * angry + 0.17 * surprised + 0.02 * joy;
    f.browInnerIn = 0.07 * angry;
    f.eyeOpen = std::max(0.25, 1.0 + 0.6 * surprised - 0.35 * joy - 0.25 * angry - 0.15 * sorrow);
    f.cheekRaise = joy;
    return f;
}

// A point on the face's sphere: `across` and `down` are angles (radians)
// from the face's centre; the head's turn is added before projecting.
class faceProjection {
public:
    faceProjection(QPointF centre, double radius, double yaw, double pitch)
        : centre_(centre), radius_(radius), yaw_(yaw), pitch_(pitch) {}
    QPointF at(double across, double down) const {
        const double longitude = across + yaw_;
        const double latitude = down + pitch_;
        return {centre_.x() + radius_ * std::cos(latitude) * std::sin(longitude),
                centre_.y() + radius_ * std::sin(latitude)};
    }
    // How much a small feature at `across` is squeezed by the turn.
    double squeeze(double across) const { return std::max(0.15, std::cos(across + yaw_)); }
    // True when the point faces the viewer.
    bool visible(double across, double down) const {
        return std::cos(across + yaw_) * std::cos(down + pitch_) > 0.05;
    }
    double radius() const { return radius_; }

private:
    QPointF centre_;
    double radius_, yaw_, pitch_;
};

const QColor skin(236, 200, 170);
const QColor skinShade(205, 160, 130);
const QColor hair(70, 50, 40);
const QColor ink(60, 40, 35);

void paintEye(QPainter& p, const faceProjection& face, double across, const faceShape& f, double lookAcross,
              double lookDown) {
    const double down = -0.12;
    if (!face.visible(across, down))
        return;
    const QPointF c = face.at(across, down);
    const double rx = face.radius() * 0.17 * face.squeeze(across);
    const double ry = face.radius() * 0.10 * f.eyeOpen;
    p.setPen(QPen(ink, face.radius() * 0.015));
    p.setBrush(Qt::white);
    p.drawEllipse(c, rx, ry);
    // The iris follows the eyes' own turn, clipped to the white.
    QPainterPath white;
    white.addEllipse(c, rx, ry);
    p.save();
    p.setClipPath(white);
    const QPointF iris(c.x() + rx * std::clamp(lookAcross * 1.6, -0.75, 0.75),
                       c.y() + ry * std::clamp(lookDown * 2.5, -0.7, 0.7));
    const double irisRadius = face.radius() * 0.075;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(70, 110, 150));
    p.drawEllipse(iris, irisRadius * face.squeeze(across), irisRadius);
    p.setBrush(QColor(20, 20, 25));
    p.drawEllipse(iris, irisRadius * 0.5 * face.squeeze(across), irisRadius * 0.5);
    p.restore();
}

void paintBrow(QPainter& p, const faceProjection& face, double side, const faceShape& f) {
    const double inner = side * (0.10 - f.browInnerIn);
    const double outer = side * 0.50;
    const double base = -0.36;
    if (!face.visible((inner + outer) / 2, base))
        return;
    QPainterPath brow;
    brow.moveTo(face.at(inner, base - f.browInnerRaise));
    brow.quadTo(face.at((inner + outer) / 2, base - 0.05 - (f.browInnerRaise + f.browOuterRaise) / 2),
                face.at(outer, base + 0.03 - f.browOuterRaise));
    p.setPen(QPen(hair, face.radius() * 0.05, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(brow);
}

void paintMouth(QPainter& p, const faceProjection& face, const faceShape& f) {
    const double half = 0.28 * f.mouthWidth;
    const double line = 0.42;
    const QPointF left = face.at(-half, line - f.mouthCornerLift);
    const QPointF right = face.at(half, line - f.mouthCornerLift);
    // The upper lip dips a little towards the middle; the lower lip hangs by
    // how far the mouth is open.
    const QPointF upperMiddle = face.at(0, line - 0.01 - f.mouthOpen * 0.25);
    const QPointF lowerMiddle = face.at(0, line + f.lipGap + f.mouthOpen + f.mouthCornerLift * 0.8);
    QPainterPath mouth;
    mouth.moveTo(left);
    mouth.quadTo(upperMiddle + (upperMiddle - (left + right) / 2) * 0.6, right);
    mouth.quadTo(lowerMiddle + (lowerMiddle - (left + right) / 2) * 0.6, left);
    p.setPen(QPen(QColor(120, 40, 45), face.radius() * 0.03, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(f.mouthOpen > 0.03 ? QColor(90, 25, 35) : QColor(170, 70, 75));
    p.drawPath(mouth);
}

void paintCheeks(QPainter& p, const faceProjection& face, const faceShape& f) {
    if (f.cheekRaise < 0.02)
        return;
    for (double side : {-1.0, 1.0}) {
        const double across = side * 0.42;
        const double down = 0.15 - 0.06 * f.cheekRaise;
        if (!face.visible(across, down))
            continue;
        const QPointF c = face.at(across, down);
        QColor blush(235, 120, 120, static_cast<int>(120 * f.cheekRaise));
        p.setPen(Qt::NoPen);
        p.setBrush(blush);
        p.drawEllipse(c, face.radius() * 0.14 * face.squeeze(across), face.radius() * 0.09);
        // The raised cheek pushes a fold up under the eye.
        p.setPen(QPen(QColor(skinShade.red(), skinShade.green(), skinShade.blue(), static_cast<int>(255 * f.cheekRaise)),
                      face.radius() * 0.02, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        QPainterPath fold;
        fold.moveTo(face.at(side * 0.25, 0.0));
        fold.quadTo(face.at(side * 0.36, 0.06), face.at(side * 0.48, 0.0));
        p.drawPath(fold);
    }
}

} // namespace

// Long on purpose: it paints the head back to front (neck, face, eyes,
// brows, mouth), and that order is what the reader needs to see.
void paintHead(QPainter& p, const QRectF& area, const headMotionState& state) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = std::min(area.width() * 0.36, area.height() * 0.40);
    const QPointF centre(area.center().x(), area.top() + area.height() * 0.46);
    const faceShape f = shapeFor(state.expression);

    // Neck and shoulders stay put; the head turns above them.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 90, 140));
    p.drawEllipse(QPointF(centre.x(), area.bottom() + radius * 0.55), radius * 1.3, radius * 0.75);
    p.setBrush(skinShade);
    p.drawRect(QRectF(centre.x() - radius * 0.28, centre.y() + radius * 0.6, radius * 0.56, radius * 0.7));

    const faceProjection face(centre, radius, state.headYaw, state.headPitch);
    // Ears at the sides, the far one hidden behind the head.
    for (double side : {-1.0, 1.0}) {
        const double across = side * 1.5;
        if (std::cos(across + state.headYaw) < -0.25)
            continue;
        p.setBrush(skinShade);
        p.drawEllipse(face.at(across, 0.0), radius * 0.12, radius * 0.2);
    }
    // The skull, shifted a little the way the face turns.
    const QPointF skull(centre.x() + radius * 0.12 * std::sin(state.headYaw),
                        centre.y() + radius * 0.08 * std::sin(state.headPitch));
    QRadialGradient shade(skull - QPointF(radius * 0.3, radius * 0.3), radius * 1.4);
    shade.setColorAt(0, skin.lighter(108));
    shade.setColorAt(1, skinShade);
    p.setBrush(shade);
    p.setPen(QPen(skinShade.darker(130), radius * 0.015));
    p.drawEllipse(skull, radius * 0.86, radius * 1.0);
    // Hair: the part of the skull above a hairline that turns with the face.
    QPainterPath skullShape;
    skullShape.addEllipse(skull, radius * 0.86, radius * 1.0);
    QPainterPath hairline;
    hairline.moveTo(skull.x() - radius * 2, skull.y() - radius * 0.3);
    for (int i = 0; i <= 24; ++i) {
        const double across = -1.6 + 3.2 * i / 24.0;
        const double turned = std::clamp(across + state.headYaw, -1.55, 1.55) - state.headYaw;
        hairline.lineTo(face.at(turned, -0.5 - 0.22 * std::cos(across)));
    }
    hairline.lineTo(skull.x() + radius * 2, skull.y() - radius * 0.3);
    hairline.lineTo(skull.x() + radius * 2, skull.y() - radius * 2);
    hairline.lineTo(skull.x() - radius * 2, skull.y() - radius * 2);
    hairline.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(hair);
    p.drawPath(hairline.intersected(skullShape));

    paintCheeks(p, face, f);
    const double lookAcross = state.eyeYaw - state.headYaw;
    const double lookDown = state.eyePitch - state.headPitch;
    for (double side : {-1.0, 1.0}) {
        paintEye(p, face, side * 0.33, f, lookAcross, lookDown);
        paintBrow(p, face, side, f);
    }
    // Nose: a soft shadow line that shows the turn best.
    if (face.visible(0, 0.15)) {
        QPainterPath nose;
        nose.moveTo(face.at(0.0, -0.05));
        nose.quadTo(face.at(0.09, 0.18), face.at(0.02, 0.22));
        p.setPen(QPen(skinShade.darker(115), radius * 0.025, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(nose);
    }
    if (face.visible(0, 0.42))
        paintMouth(p, face, f);
    p.restore();
}
