#include "kit/Spinner.h"

#include <QPainter>

#include "theme/Theme.h"

namespace fm::ui {

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent) {
    animation_.setStartValue(0);
    animation_.setEndValue(12);
    animation_.setDuration(1000);
    animation_.setLoopCount(-1);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setFixedSize(side, side);
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Spinner::setSide(int side) {
    setFixedSize(side, side);
}

void Spinner::setAnimating(bool on) {
    if (on) {
        if (!animating()) animation_.start();
    } else {
        animation_.stop();
    }
    if (hiddenWhenStopped_) setVisible(on);
}

void Spinner::setHiddenWhenStopped(bool hidden) {
    hiddenWhenStopped_ = hidden;
    if (hidden) setVisible(animating());
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double k = side / 32.0;  // drawn for 32 points
    p.translate(width() / 2.0, height() / 2.0);
    const int step = animation_.currentValue().toInt();
    for (int i = 0; i < 12; ++i) {
        QColor c = Theme::color(ThemeToken::secondaryText);
        c.setAlphaF(static_cast<float>(0.15 + 0.85 * ((i + 12 - step) % 12) / 11.0));
        p.setPen(QPen(c, std::max(1.0, 2.5 * k), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -8 * k), QPointF(0, -14 * k));
        p.rotate(30);
    }
}

}  // namespace fm::ui
