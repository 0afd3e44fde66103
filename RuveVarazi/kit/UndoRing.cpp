#include "kit/UndoRing.h"

#include <QPainter>

#include <cmath>

#include "kit/AnimationPreferences.h"
#include "platform/SystemAppearance.h"
#include "platform/UserDefaults.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {

namespace {

QPointer<UserDefaults>& testDefaults() {
    static QPointer<UserDefaults> d;
    return d;
}

std::optional<bool>& testReduceMotion() {
    static std::optional<bool> r;
    return r;
}

}  // namespace

void UndoRing::setDefaults(UserDefaults* defaults) { testDefaults() = defaults; }
void UndoRing::setReduceMotion(std::optional<bool> reduceMotion) { testReduceMotion() = reduceMotion; }

UndoRing::UndoRing(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_.setStartValue(1.0);
    animation_.setEndValue(0.0);
    animation_.setEasingCurve(QEasingCurve::Linear);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        update();
    });
}

QSize UndoRing::sizeHint() const {
    const int s = ThemeText::scaled(16);
    return {s, s};
}

double UndoRing::radius() const { return (std::min(width(), height()) - 2) / 2.0; }

void UndoRing::start(double seconds) {
    animation_.stop();
    progress_ = 1;
    update();
    const UserDefaults& defaults = testDefaults() ? *testDefaults() : UserDefaults::standard();
    const bool reduceMotion =
        testReduceMotion() ? *testReduceMotion() : SystemAppearance::shared().current().reduceMotion;
    if (!AnimationPreferences::allows(AnimationFeature::undoRing, defaults, reduceMotion) || !(seconds > 0)) return;
    animation_.setDuration(static_cast<int>(std::lround(seconds * 1000)));
    animation_.start();
}

void UndoRing::cancel() {
    animation_.stop();
    progress_ = 1;
    update();
}

void UndoRing::hideEvent(QHideEvent* event) {
    // A hidden ring runs no animation.
    cancel();
    QWidget::hideEvent(event);
}

void UndoRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double side = std::min(r.width(), r.height());
    const QRectF circle(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    QColor color = Theme::color(ThemeToken::panel);
    QColor track = color;
    track.setAlphaF(0.25f);
    QPen pen(track, 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawArc(circle, 0, 360 * 16);
    if (progress_ > 0) {
        pen.setColor(color);
        p.setPen(pen);
        // From the top, clockwise, as much of the circle as is left.
        p.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(progress_ * 360 * 16)));
    }
}

}  // namespace fm::ui
