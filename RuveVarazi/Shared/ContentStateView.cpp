#include "Shared/ContentStateView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Shared/EmptyStateView.h"
#include "kit/Banner.h"
#include "kit/Spinner.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {

ContentStateView::ContentStateView(QWidget* art, Clock& clock, QWidget* parent)
    : QWidget(parent), clock_(clock) {
    empty_ = new EmptyStateView(EmptyStateContent::listEmpty(), art);
    banner_ = new Banner;
    spinner_ = new Spinner(16);
    spinner_->setHiddenWhenStopped(true);
    loadingLabel_ = new QLabel;
    loadingLabel_->setAccessibleName(QString());
    loadingRow_ = new QWidget;
    loadingLayout_ = new QHBoxLayout(loadingRow_);
    loadingLayout_->setContentsMargins(0, 0, 0, 0);
    loadingLayout_->addStretch(1);
    loadingLayout_->addWidget(spinner_, 0, Qt::AlignVCenter);
    loadingLayout_->addWidget(loadingLabel_, 0, Qt::AlignVCenter);
    loadingLayout_->addStretch(1);
    // The row speaks as one static text.
    loadingRow_->setAccessibleName(QString());

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(empty_, 1);
    stack->addWidget(loadingRow_, 1);
    stack->addWidget(banner_);

    hide();
    empty_->hide();
    loadingRow_->hide();
    banner_->hide();
    applyTextStyle();
    NotificationCenter::shared().addObserver(QString::fromLatin1(TextScaling::kTextDidChange), this,
                                             [this](const Notification&) { applyTextStyle(); });
}

ContentStateView::~ContentStateView() {
    cancelReveal();
}

void ContentStateView::cancelReveal() {
    loadingTask_.cancel();
    revealPending_ = false;
}

void ContentStateView::apply(const std::optional<ContentState>& next) {
    const auto isLoading = [](const std::optional<ContentState>& s) {
        return s && std::holds_alternative<ContentState::Loading>(s->value);
    };
    if (isLoading(next) && isLoading(state_)) return;  // a pending reveal keeps its timer
    cancelReveal();
    state_ = next;
    loadingRow_->hide();
    spinner_->setAnimating(false);
    empty_->hide();
    if (!next) {
        banner_->clear();
        hide();
    } else if (next->isError() || next->isOffline()) {
        banner_->show(*next);
    } else if (isLoading(next)) {
        banner_->clear();
        startLoading();
    } else {
        banner_->clear();
        empty_->setContent(std::get<ContentState::Empty>(next->value).content);
        empty_->show();
    }
    if (next) updateVisibility();
#ifndef NDEBUG
    if (next) {
        Q_ASSERT(isHidden() ==
                 (loadingRow_->isHidden() && empty_->isHidden() && banner_->isHidden()));
    }
#endif
}

void ContentStateView::startLoading() {
    const QString text = localized("reader.loading");
    loadingLabel_->setText(text);
    loadingRow_->setAccessibleName(text);
    revealPending_ = true;
    loadingTask_ = clock_.singleShot(std::chrono::duration_cast<Clock::Duration>(kLoadingDelay),
                                     this, [this] { reveal(); });
}

void ContentStateView::reveal() {
    revealPending_ = false;
    if (!state_ || !std::holds_alternative<ContentState::Loading>(state_->value)) return;
    loadingRow_->show();
    spinner_->setAnimating(true);
    updateVisibility();
}

void ContentStateView::updateVisibility() {
    setVisible(!(loadingRow_->isHidden() && empty_->isHidden() && banner_->isHidden()));
}

void ContentStateView::applyTextStyle() {
    ThemeText::setTypeStyle(loadingLabel_, TypeStyle::callout);
    QPalette palette = loadingLabel_->palette();
    palette.setColor(QPalette::WindowText, Theme::color(ThemeToken::secondaryText));
    loadingLabel_->setPalette(palette);
    loadingLayout_->setSpacing(ThemeText::scaled(8));
    spinner_->setSide(ThemeText::scaled(16));
    empty_->applyTextStyle();
    banner_->updateContent();
}

}  // namespace fm::ui
