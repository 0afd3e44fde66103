#include "kit/Banner.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <cmath>

#include "kit/Accessibility.h"
#include "kit/Pill.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "theme/Icons.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {

namespace {

struct Metrics {
    int v, h, gap;
};

Metrics metrics(bool offline) {
    return {ThemeText::scaled(offline ? 8 : 16), ThemeText::scaled(16), ThemeText::scaled(8)};
}

void setTextColor(QLabel* label, ThemeToken token) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::color(token));
    label->setPalette(p);
}

}  // namespace

Banner::Banner(QWidget* parent) : QWidget(parent) {
    announcer_ = [](const QString& text) { Accessibility::announce(text, Accessibility::High); };
    movesFocus_ = [] { return Accessibility::screenReaderRunning(); };
    iconView_ = new QLabel(this);
    titleLabel_ = new QLabel(this);
    reasonLabel_ = new QLabel(this);
    for (QLabel* l : {titleLabel_, reasonLabel_}) {
        l->setWordWrap(true);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        l->setTextFormat(Qt::PlainText);
    }
    // The banner speaks for its parts as one group.
    iconView_->setAccessibleName(QString());
    retryButton_ = new Pill(localized("content.retry"), Pill::Style::outlined, std::nullopt, std::nullopt, false, this);
    retryButton_->setSurface(ControlFill::Surface::banner);
    retryButton_->updateAppearance();
    retryButton_->setOnClick([this](Pill*) {
        if (onRetry_) onRetry_();
    });
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    QWidget::hide();
    updateContent();
    NotificationCenter::shared().addObserver(TextScaling::kTextDidChange, this, [this](const Notification&) {
        updateContent();
    });
    NotificationCenter::shared().addObserver(Theme::kColorsDidChange, this, [this](const Notification&) {
        updateContent();
    });
}

void Banner::clear() {
    state_.reset();
    lastAnnounced_.reset();
    QWidget::hide();
    setAccessibleName(QString());
}

void Banner::show(const ContentState& state) {
    if (!state.isError() && !state.isOffline()) {
        clear();
        return;
    }
    const bool changed = !state_ || !(*state_ == state);
    state_ = state;
    QWidget::show();
    if (const auto* e = std::get_if<ContentState::Error>(&state.value)) {
        titleLabel_->setText(e->title);
        reasonLabel_->setText(e->reason.value_or(QString()));
    } else {
        titleLabel_->setText(localized("content.offline"));
        reasonLabel_->clear();
    }
    const QString description = state.accessibilityDescription();
    setAccessibleName(description);
    updateContent();
    if (state.isError() && changed) {
        if (lastAnnounced_ != description) {
            lastAnnounced_ = description;
            if (announcer_) announcer_(description);
        }
        if (movesFocus_ && movesFocus_() && offersRetry_ && window() != this && isVisible()) {
            retryButton_->setFocus(Qt::OtherFocusReason);
        }
    }
    if (state.isOffline()) lastAnnounced_.reset();
}

void Banner::updateContent() {
    const bool offline = state_ && state_->isOffline();
    ThemeText::setTypeStyle(titleLabel_, offline ? TypeStyle::callout : TypeStyle::bodyStrong);
    setTextColor(titleLabel_, offline ? ThemeToken::noticeText : ThemeToken::text);
    ThemeText::setTypeStyle(reasonLabel_, TypeStyle::callout);
    setTextColor(reasonLabel_, ThemeToken::secondaryText);
    reasonLabel_->setVisible(!offline && !reasonLabel_->text().isEmpty());
    retryButton_->setVisible(!offline && offersRetry_);
    const double iconSize = titleLabel_->font().pointSizeF() / 0.75 / ThemeText::textScale();
    const auto icon = Icons::tintedSymbol(offline ? "wifi.slash" : "exclamationmark.triangle", iconSize,
                                          FontWeight::semibold, offline ? ThemeToken::noticeIcon : ThemeToken::danger);
    if (icon) iconView_->setPixmap(*icon);
    iconView_->adjustSize();
    labelWidth_ = -1;
    if (width() > 0) {
        QResizeEvent e(size(), size());
        resizeEvent(&e);
    }
    updateGeometry();
    update();
}

void Banner::updateWrapping(int width) const {
    const bool offline = state_ && state_->isOffline();
    const Metrics m = metrics(offline);
    const int textWidth = std::max(0, width - 2 * ThemeText::scaled(16) - iconView_->sizeHint().width() - m.gap);
    // Only a real change of width re-wraps, so layout passes settle.
    if (labelWidth_ < 0 || std::abs(textWidth - labelWidth_) > 0.5) {
        labelWidth_ = textWidth;
        titleLabel_->setFixedWidth(textWidth);
        reasonLabel_->setFixedWidth(textWidth);
    }
}

int Banner::heightForWidth(int width) const {
    const bool offline = state_ && state_->isOffline();
    const Metrics m = metrics(offline);
    updateWrapping(width);
    int column = titleLabel_->heightForWidth(labelWidth_);
    if (column < 0) column = titleLabel_->sizeHint().height();
    if (!offline && !reasonLabel_->text().isEmpty()) column += m.gap + std::max(0, reasonLabel_->heightForWidth(labelWidth_));
    if (!offline && offersRetry_) column += m.gap + retryButton_->sizeHint().height();
    return std::max(column, iconView_->sizeHint().height()) + 2 * m.v;
}

QSize Banner::sizeHint() const {
    const int w = std::max(width(), 320);
    return {w, heightForWidth(w)};
}

void Banner::resizeEvent(QResizeEvent* event) {
    const bool offline = state_ && state_->isOffline();
    const Metrics m = metrics(offline);
    updateWrapping(event->size().width());
    const QSize icon = iconView_->sizeHint();
    iconView_->setGeometry(m.h, m.v, icon.width(), icon.height());
    const int x = m.h + icon.width() + m.gap;
    int y = m.v;
    const int titleHeight = std::max(titleLabel_->heightForWidth(labelWidth_), titleLabel_->sizeHint().height());
    titleLabel_->setGeometry(x, y, labelWidth_, titleHeight);
    y += titleHeight;
    if (reasonLabel_->isVisibleTo(this)) {
        y += m.gap;
        const int h = reasonLabel_->heightForWidth(labelWidth_);
        reasonLabel_->setGeometry(x, y, labelWidth_, h);
        y += h;
    }
    if (retryButton_->isVisibleTo(this)) {
        y += m.gap - Pill::kRingMargin;
        const QSize s = retryButton_->sizeHint();
        retryButton_->setGeometry(x - Pill::kRingMargin, y, s.width(), s.height());
    }
    QWidget::resizeEvent(event);
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    const bool offline = state_ && state_->isOffline();
    p.fillPath(path, Theme::color(offline ? ThemeToken::notice : ThemeToken::dangerTint));
}

}  // namespace fm::ui
