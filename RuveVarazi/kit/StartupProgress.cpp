#include "kit/StartupProgress.h"

#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

#include "kit/Accessibility.h"
#include "kit/Spinner.h"
#include "platform/Localized.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {

StartupProgress& StartupProgress::shared() {
    static StartupProgress progress;
    return progress;
}

StartupProgress::Phase StartupProgress::phase() const {
    std::lock_guard lock(mutex_);
    return phase_;
}

void StartupProgress::setPhase(Phase phase) {
    {
        std::lock_guard lock(mutex_);
        if (phase_ == phase) return;
        phase_ = phase;
    }
    // One delivery per change; it reads the latest phase, so two quick
    // changes may deliver the same phase twice.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
            const Phase now = this->phase();
            if (onChange_) onChange_(now);
        },
        Qt::QueuedConnection);
}

void StartupProgress::setOnChange(std::function<void(Phase)> onChange) { onChange_ = std::move(onChange); }

double StartupProgress::logPhase(const QString& name, Clock::Duration since, const QString& note, Clock& clock) {
    const double ms = std::chrono::duration<double, std::milli>(clock.now() - since).count();
    static const Log log("startup");
    log.notice("start phase %{public}s: %{public}.*f ms %{public}s", name, 1, ms, note);
    return ms;
}

// A painted, inaccessible spinner: twelve spokes fading around the circle.
StartupIndicatorView::StartupIndicatorView(StartupProgress::Phase phase, QWidget* parent)
    : QWidget(parent), phase_(phase) {
    content_ = new QWidget(this);
    spinner_ = new Spinner(32, content_);
    label_ = new QLabel(content_);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    ThemeText::setFont(label_, FontKey{13, FontWeight::regular, false});
    // The view speaks as one group labelled with the phase; its parts do not.
    setAccessibleName(title(phase));
    ScaledLength::scaledConstant(this, 14, [this](int gap) {
        gap_ = gap;
        layoutContent();
    });
    NotificationCenter::shared().addObserver(Theme::kColorsDidChange, this, [this](const Notification&) { update(); });
    label_->setText(title(phase));
}

QString StartupIndicatorView::title(StartupProgress::Phase phase) {
    return phase == StartupProgress::Phase::migrating ? localized("startup.migrating") : localized("startup.loading");
}

QWidget* StartupIndicatorView::spinner() const { return spinner_; }
bool StartupIndicatorView::spinnerAnimating() const { return spinner_->animating(); }
void StartupIndicatorView::setSpinnerAnimating(bool animating) { spinner_->setAnimating(animating); }

void StartupIndicatorView::setPhase(StartupProgress::Phase phase) {
    const bool changed = phase != phase_;
    phase_ = phase;
    const QString text = title(phase);
    label_->setText(text);
    setAccessibleName(text);
    layoutContent();
    if (changed && spinnerAnimating()) Accessibility::announce(text, Accessibility::Medium);
}

void StartupIndicatorView::resizeEvent(QResizeEvent* event) {
    layoutContent();
    QWidget::resizeEvent(event);
}

// Content 440 wide when it fits, else the view's width less 24 on each side;
// centred both ways.
void StartupIndicatorView::layoutContent() {
    const int contentWidth = std::max(0, std::min(440, width() - 48));
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, Theme::color(ThemeToken::secondaryText));
    label_->setPalette(p);
    const int labelHeight = std::max(0, label_->heightForWidth(contentWidth));
    const int height = spinner_->height() + gap_ + labelHeight;
    content_->setGeometry((width() - contentWidth) / 2, (this->height() - height) / 2, contentWidth, height);
    spinner_->move((contentWidth - spinner_->width()) / 2, 0);
    label_->setGeometry(0, spinner_->height() + gap_, contentWidth, labelHeight);
}

void StartupIndicatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::color(ThemeToken::panel));
}

}  // namespace fm::ui
