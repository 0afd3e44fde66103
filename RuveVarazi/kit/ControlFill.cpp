#include "kit/ControlFill.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/Theme.h"

namespace fm::ui {

QColor ControlFill::composite(const QColor& overlay, const QColor& base) {
    if (!overlay.isValid() || !base.isValid()) return base;
    const QColor o = overlay.toRgb(), b = base.toRgb();
    const double oa = o.alphaF(), ba = b.alphaF();
    const double a = oa + ba * (1 - oa);
    if (a <= 0) return QColor(0, 0, 0, 0);
    auto channel = [&](double bc, double oc) { return (bc * ba * (1 - oa) + oc * oa) / a; };
    return QColor::fromRgbF(static_cast<float>(channel(b.redF(), o.redF())),
                            static_cast<float>(channel(b.greenF(), o.greenF())),
                            static_cast<float>(channel(b.blueF(), o.blueF())), static_cast<float>(a));
}

QColor blend(const QColor& base, const QColor& overlay) {
    if (!overlay.isValid() || !base.isValid()) return base;
    const QColor o = overlay.toRgb(), b = base.toRgb();
    const double a = o.alphaF();
    return QColor::fromRgbF(static_cast<float>(b.redF() * (1 - a) + o.redF() * a),
                            static_cast<float>(b.greenF() * (1 - a) + o.greenF() * a),
                            static_cast<float>(b.blueF() * (1 - a) + o.blueF() * a), 1.0f);
}

double ControlFocusRing::lineWidth() { return isHighContrast(Theme::variant()) ? 3 : 2; }

QRectF ControlFocusRing::ringRect(const QRectF& around, double gap) {
    const double grow = gap + lineWidth() / 2;
    return around.adjusted(-grow, -grow, grow, grow);
}

void ControlFocusRing::paint(QPainter& painter, const QRectF& around, double cornerRadius, double gap) {
    const double w = lineWidth();
    const double radius = cornerRadius + gap + w / 2;
    QPainterPath path;
    path.addRoundedRect(ringRect(around, gap), radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::color(ThemeToken::focusRing), w));
    painter.drawPath(path);
    painter.restore();
}

}  // namespace fm::ui
