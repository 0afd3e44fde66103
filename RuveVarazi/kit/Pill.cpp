#include "kit/Pill.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "platform/NotificationCenter.h"
#include "theme/Icons.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {

namespace {

constexpr double kCornerRadius = 6;
constexpr double kSymbolSize = 12;
constexpr double kChevronSize = 9;

QColor token(ThemeToken t) { return Theme::color(t); }

}  // namespace

Pill::Pill(const QString& title, Style style, std::optional<double> designHeight, std::optional<QString> symbol,
           bool chevron, QWidget* parent)
    : QAbstractButton(parent),
      style_(style),
      designHeight_(designHeight),
      symbol_(std::move(symbol)),
      chevron_(chevron) {
    setText(title);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick_) onClick_(this);
    });
    // The height follows every text-size change.
    ScaledLength::track(this, [this] { return scaledHeight(); }, [this](double) { updateGeometry(); });
    NotificationCenter::shared().addObserver(TextScaling::kTextDidChange, this, [this](const Notification&) {
        updateAppearance();
    });
    updateAppearance();
}

void Pill::setMaximumPillWidth(std::optional<int> width) {
    if (width == maximumWidth_) return;
    maximumWidth_ = width;
    setMaximumWidth(width ? *width : QWIDGETSIZE_MAX);
    updateGeometry();
}

void Pill::updateAppearance() {
    const QString title = text();
    if (title.isEmpty()) setAccessibleName(QString());
    else setAccessibleName(prefix_ ? *prefix_ + ": " + title : title);
    updateGeometry();
    update();
}

double Pill::scaledHeight() const {
    const double scale = ThemeText::textScale();
    if (designHeight_) return std::round(*designHeight_ * scale);
    const QFontMetricsF m(ThemeText::font(false, 13, FontWeight::regular));
    return std::ceil(m.ascent() + m.descent() + m.leading()) + std::round(12 * scale);
}

double Pill::minimumHitHeight() const { return ThemeText::scaled(24) + ThemeText::scaled(4); }

QRect Pill::bodyRect() const { return rect().adjusted(kRingMargin, kRingMargin, -kRingMargin, -kRingMargin); }

Pill::Interaction Pill::interaction() const {
    if (!isEnabled()) return Interaction::disabled;
    if (isDown()) return Interaction::pressed;
    if (hovering_) return Interaction::hovering;
    return Interaction::normal;
}

QColor Pill::fillColor() const {
    const Interaction state = interaction();
    const bool defaultSurface = surface_ == ControlFill::Surface::window;
    auto over = [&](ThemeToken base) {
        switch (state) {
            case Interaction::hovering: return ControlFill::composite(token(ThemeToken::hover), token(base));
            case Interaction::pressed: return ControlFill::composite(token(ThemeToken::pressed), token(base));
            case Interaction::disabled: return QColor(Qt::transparent);
            case Interaction::normal: break;
        }
        return token(base);
    };
    switch (style_) {
        case Style::standard: return over(defaultSurface ? ThemeToken::field : ThemeToken::panel);
        case Style::outlined: return over(ThemeToken::panel);
        case Style::selected: return over(ThemeToken::active);
        case Style::plain:
            switch (state) {
                case Interaction::hovering: return token(ThemeToken::hover);
                case Interaction::pressed: return token(ThemeToken::pressed);
                default: return QColor(Qt::transparent);
            }
        case Style::prominent:
            switch (state) {
                case Interaction::hovering: return token(ThemeToken::accentHover);
                case Interaction::pressed: return token(ThemeToken::accentPressed);
                case Interaction::disabled: return token(defaultSurface ? ThemeToken::field : ThemeToken::panel);
                case Interaction::normal: break;
            }
            return token(ThemeToken::accent);
    }
    return QColor(Qt::transparent);
}

std::optional<QColor> Pill::borderColor() const {
    const bool defaultSurface = surface_ == ControlFill::Surface::window;
    const bool bordered = style_ == Style::outlined || (style_ == Style::standard && !defaultSurface) ||
                          (style_ == Style::prominent && !defaultSurface && !isEnabled());
    if (!bordered) return std::nullopt;
    return token(ThemeToken::secondaryText);
}

ThemeToken Pill::textToken() const {
    if (!isEnabled()) return ThemeToken::secondaryText;
    switch (style_) {
        case Style::selected: return ThemeToken::chipText;
        case Style::plain: return ThemeToken::icon;
        case Style::prominent: return ThemeToken::onAccent;
        case Style::standard:
        case Style::outlined: break;
    }
    return ThemeToken::text;
}

QSize Pill::sizeHint() const {
    const QFontMetricsF m(ThemeText::font(TypeStyle::calloutStrong));
    double width = text().isEmpty() ? ThemeText::scaled(12) : ThemeText::scaled(20) + std::ceil(m.horizontalAdvance(text()));
    const double symbolSize = ThemeText::scaled(kSymbolSize);
    if (symbol_) width += symbolSize + (text().isEmpty() ? 0 : ThemeText::scaled(4));
    else if (chevron_) width += ThemeText::scaled(kChevronSize) + ThemeText::scaled(4);
    int w = static_cast<int>(std::ceil(width)) + 2 * kRingMargin;
    if (maximumWidth_) w = std::min(w, *maximumWidth_);
    return {w, static_cast<int>(scaledHeight()) + 2 * kRingMargin};
}

bool Pill::hitButton(const QPoint& pos) const {
    QRectF body = bodyRect();
    const double extra = (minimumHitHeight() - scaledHeight()) / 2;
    if (extra > 0) body.adjust(0, -extra, 0, extra);
    return body.contains(pos);
}

void Pill::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void Pill::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void Pill::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) updateAppearance();
    QAbstractButton::changeEvent(event);
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(bodyRect());
    QPainterPath shape;
    shape.addRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    p.fillPath(shape, fillColor());
    if (const auto border = borderColor()) {
        p.setPen(QPen(*border, 1));
        p.drawPath(shape);
    }
    const QColor ink = token(textToken());
    const QFont font = ThemeText::font(TypeStyle::calloutStrong);
    const QFontMetricsF m(font);
    const bool hasTitle = !text().isEmpty();
    std::optional<QPixmap> leading, trailing;
    if (symbol_) leading = Icons::tintedSymbol(*symbol_, kSymbolSize, FontWeight::semibold, textToken());
    else if (chevron_) trailing = Icons::tintedSymbol("chevron.down", kChevronSize, FontWeight::semibold, textToken());
    const double gap = ThemeText::scaled(4);
    const double textWidth = hasTitle ? std::min<double>(m.horizontalAdvance(text()), body.width() - ThemeText::scaled(20)) : 0;
    double contentWidth = textWidth;
    if (leading) contentWidth += leading->deviceIndependentSize().width() + (hasTitle ? gap : 0);
    if (trailing) contentWidth += trailing->deviceIndependentSize().width() + gap;
    double x = body.center().x() - contentWidth / 2;
    if (leading) {
        const QSizeF s = leading->deviceIndependentSize();
        p.drawPixmap(QPointF(x, body.center().y() - s.height() / 2), *leading);
        x += s.width() + (hasTitle ? gap : 0);
    }
    if (hasTitle) {
        p.setFont(font);
        p.setPen(ink);
        const QString shown = m.elidedText(text(), Qt::ElideRight, textWidth + 0.5);
        p.drawText(QRectF(x, body.top(), textWidth + 1, body.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += textWidth + gap;
    }
    if (trailing) {
        const QSizeF s = trailing->deviceIndependentSize();
        p.drawPixmap(QPointF(x, body.center().y() - s.height() / 2), *trailing);
    }
    if (hasFocus()) {
        ControlFocusRing::paint(p, body, kCornerRadius, style_ == Style::prominent ? 2 : 0);
    }
}

}  // namespace fm::ui
