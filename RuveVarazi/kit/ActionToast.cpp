#include "kit/ActionToast.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "kit/Accessibility.h"
#include "kit/UndoRing.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {

namespace {

// A screen reader needs time to reach the undo button.
constexpr double kScreenReaderMinimumSeconds = 15;

}  // namespace

ActionToast::ActionToast(QWidget* parent, Clock& clock) : QWidget(parent), clock_(clock) {
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    undoButton_ = new QPushButton(localized("toast.undo"), this);
    undoButton_->setFlat(true);
    undoButton_->setCursor(Qt::PointingHandCursor);
    ring_ = new UndoRing(this);
    ring_->hide();
    connect(undoButton_, &QPushButton::clicked, this, &ActionToast::undo);
    NotificationCenter::shared().addObserver(TextScaling::kTextDidChange, this, [this](const Notification&) { restyle(); });
    NotificationCenter::shared().addObserver(Theme::kColorsDidChange, this, [this](const Notification&) { restyle(); });
    restyle();
    QWidget::hide();
}

void ActionToast::restyle() {
    ThemeText::setTypeStyle(label_, TypeStyle::bodyStrong);
    ThemeText::setTypeStyle(undoButton_, TypeStyle::bodyStrong);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Theme::color(ThemeToken::panel));
    p.setColor(QPalette::ButtonText, Theme::color(ThemeToken::panel));
    label_->setPalette(p);
    undoButton_->setPalette(p);
    undoButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; color: %1; }")
                                   .arg(Theme::color(ThemeToken::panel).name()));
    ring_->updateGeometry();
    if (width() > 0) {
        QResizeEvent e(size(), size());
        resizeEvent(&e);
    }
    updateGeometry();
    update();
}

QSize ActionToast::sizeHint() const {
    const QFontMetrics m(label_->font());
    const QString full = label_->property("fm.fullText").toString();
    int w = ThemeText::scaled(14) + m.horizontalAdvance(full) + ThemeText::scaled(14);
    if (ring_->isVisibleTo(this)) w += ring_->sizeHint().width() + 8 - 2;
    if (undoButton_->isVisibleTo(this)) w += 16 + undoButton_->sizeHint().width();
    return {w, ThemeText::scaled(36)};
}

void ActionToast::resizeEvent(QResizeEvent* event) {
    const int h = height();
    const QSize ringSize = ring_->sizeHint();
    ring_->setGeometry(12, (h - ringSize.height()) / 2, ringSize.width(), ringSize.height());
    const int labelLeft = ring_->isVisibleTo(this) ? 12 + ringSize.width() + 8 : 14;
    int right = width() - 14;
    if (undoButton_->isVisibleTo(this)) {
        const QSize b = undoButton_->sizeHint();
        undoButton_->setGeometry(right - b.width(), (h - b.height()) / 2, b.width(), b.height());
        right -= b.width() + 16;
    }
    const int labelWidth = std::max(0, right - labelLeft);
    label_->setGeometry(labelLeft, 0, labelWidth, h);
    // One line, truncated at the tail; the full text as tool tip.
    const QString full = label_->property("fm.fullText").toString();
    label_->setText(QFontMetrics(label_->font()).elidedText(full, Qt::ElideRight, labelWidth));
    label_->setToolTip(label_->text() == full ? QString() : full);
    QWidget::resizeEvent(event);
}

void ActionToast::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, Theme::color(ThemeToken::text));
}

void ActionToast::show(const QString& message, std::function<void()> onUndo, bool showsRing, double seconds) {
    label_->setProperty("fm.fullText", message);
    label_->setText(message);
    undoButton_->setAccessibleDescription(message);
    onUndo_ = std::move(onUndo);
    const bool undoable = static_cast<bool>(onUndo_);
    undoButton_->setVisible(undoable);
    ring_->setVisible(showsRing);
    if (showsRing) {
        QResizeEvent e(size(), size());
        resizeEvent(&e);
        ring_->start(seconds);
    } else {
        ring_->cancel();
    }
    QWidget::show();
    raise();
    {
        QResizeEvent e(size(), size());
        resizeEvent(&e);
    }
    const QString spoken =
        undoable ? Accessibility::joinLabels({message, localized("a11y.toast.undo_hint")}) : message;
    Accessibility::announce(spoken, Accessibility::High);
    double display = seconds;
    if (undoable && !showsRing && Accessibility::screenReaderRunning()) {
        display = std::max(display, kScreenReaderMinimumSeconds);
    }
    displaySeconds_ = display;
    hideTimer_.cancel();
    hideTimer_ = clock_.singleShot(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(display)),
                                   this, [this] { returnFocus(); });
}

void ActionToast::returnFocus() {
    QWidget* focused = QApplication::focusWidget();
    if (returnFocusTo_ && focused && (focused == this || isAncestorOf(focused))) {
        returnFocusTo_->setFocus(Qt::OtherFocusReason);
    }
    hide();
}

void ActionToast::undo() {
    returnFocus();
    if (onUndo_) onUndo_();
}

}  // namespace fm::ui
