#include "Shared/FetchButton.h"

#include <QPointer>

#include "kit/Spinner.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "theme/Icons.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

MailFetchSource* gShared = nullptr;

// A flat icon button that can paint nothing while keeping its place (an
// opacity effect would push the list header into offscreen rendering).
class FetchIconButton final : public QToolButton {
  public:
    bool transparent = false;

  protected:
    void paintEvent(QPaintEvent* event) override {
        if (transparent) return;
        QToolButton::paintEvent(event);
    }
};

}  // namespace

MailFetchSource* MailFetchSource::shared() {
    return gShared;
}
void MailFetchSource::setShared(MailFetchSource* source) {
    gShared = source;
}

FetchButton::FetchButton(QWidget* parent) : QWidget(parent) {
    auto* button = new FetchIconButton;
    button_ = button;
    button_->setParent(this);
    button_->setAutoRaise(true);
    button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button_->setFocusPolicy(Qt::TabFocus);
    button_->setAccessibleName(localized("list.fetch"));
    button_->setToolTip(localized("list.fetch.tooltip"));
    connect(button_, &QToolButton::clicked, this, [] {
        if (auto* fetch = MailFetchSource::shared()) fetch->fetchAll();
    });
    spinner_ = new Spinner(16, this);
    spinner_->setHiddenWhenStopped(true);
    applySize();

    QPointer<FetchButton> self(this);
    NotificationCenter::shared().addObserver(QString::fromLatin1(MailFetchSource::kStateChanged),
                                             this, [self](const Notification&) {
                                                 if (self) self->update();
                                             });
    NotificationCenter::shared().addObserver(QString::fromLatin1(TextScaling::kTextDidChange), this,
                                             [this](const Notification&) { applySize(); });
    NotificationCenter::shared().addObserver(QString::fromLatin1(Theme::kColorsDidChange), this,
                                             [this](const Notification&) { applySize(); });
    update();
}

void FetchButton::applySize() {
    const int side = ThemeText::scaled(28);
    setFixedSize(side, side);
    button_->setFixedSize(side, side);
    button_->move(0, 0);
    if (auto icon = Icons::tintedSymbol(QStringLiteral("arrow.clockwise"), 15, FontWeight::regular,
                                        ThemeToken::icon)) {
        button_->setIcon(QIcon(*icon));
        button_->setIconSize(icon->deviceIndependentSize().toSize());
    }
    const int spin = ThemeText::scaled(16);
    spinner_->setSide(spin);
    spinner_->move((side - spin) / 2, (side - spin) / 2);
}

QSize FetchButton::sizeHint() const {
    return {ThemeText::scaled(28), ThemeText::scaled(28)};
}

bool FetchButton::buttonPaintsNothing() const {
    return static_cast<FetchIconButton*>(button_)->transparent;
}

void FetchButton::update() {
    const auto* fetch = MailFetchSource::shared();
    const bool fetching = fetch && fetch->isFetching();
    if (button_->isEnabled() == fetching) {
        button_->setEnabled(!fetching);
        button_->update();
    }
    static_cast<FetchIconButton*>(button_)->transparent = fetching;
    button_->update();
    button_->setAccessibleName(localized(fetching ? "list.fetching" : "list.fetch"));
    spinner_->setAnimating(fetching);
    spinner_->raise();
}

}  // namespace fm::ui
