// The kit sheet: pills in every style and state on the window and banner
// surfaces, the banner failed and offline, the toast with and without its
// ring (mid-drain), the start-up indicator in both phases and a three-pane
// divider; in light, dark and high contrast, at text scales 1.0 and 1.5.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "kit/Accessibility.h"
#include "kit/ActionToast.h"
#include "kit/Banner.h"
#include "kit/OpaqueDividerSplitView.h"
#include "kit/Pill.h"
#include "kit/StartupProgress.h"
#include "kit/UndoRing.h"
#include "support/ui/review.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

QLabel* caption(const QString& text) {
    auto* l = new QLabel(text);
    ThemeText::setTypeStyle(l, TypeStyle::sectionHeader);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Theme::color(ThemeToken::secondaryText));
    l->setPalette(p);
    return l;
}

class Surface : public QWidget {
  public:
    explicit Surface(ThemeToken token) : token_(token) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::color(token_));
    }

  private:
    ThemeToken token_;
};

QWidget* pillGrid(ControlFill::Surface surface, Pill** focusTarget) {
    auto* box = new Surface(surface == ControlFill::Surface::banner ? ThemeToken::dangerTint : ThemeToken::panel);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    const char* states[] = {"normal", "hover", "pressed", "disabled", "focused"};
    for (int s = 0; s < 5; ++s) grid->addWidget(caption(states[s]), 0, s + 1);
    const std::pair<Pill::Style, const char*> styles[] = {{Pill::Style::standard, "standard"}, {Pill::Style::selected, "selected"},
                                                          {Pill::Style::plain, "plain"}, {Pill::Style::prominent, "prominent"},
                                                          {Pill::Style::outlined, "outlined"}};
    int row = 1;
    for (const auto& [style, name] : styles) {
        grid->addWidget(caption(name), row, 0);
        for (int s = 0; s < 5; ++s) {
            const bool withSymbol = row % 2 == 0;
            auto* pill = new Pill(s == 4 && style == Pill::Style::prominent ? "Send" : "Retry", style, std::nullopt,
                                  withSymbol ? std::optional<QString>("arrow.clockwise") : std::nullopt, row == 5);
            pill->setSurface(surface);
            pill->updateAppearance();
            if (s == 1) {
                QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                QCoreApplication::sendEvent(pill, &e);
            }
            if (s == 2) pill->setDown(true);
            if (s == 3) pill->setEnabled(false);
            if (s == 4 && style == Pill::Style::prominent) *focusTarget = pill;
            grid->addWidget(pill, row, s + 1, Qt::AlignLeft);
        }
        ++row;
    }
    return box;
}

QWidget* kitSheet(Pill** focusTarget, UndoRing** drainingRing) {
    auto* sheet = new Surface(ThemeToken::panel);
    auto* v = new QVBoxLayout(sheet);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(10);
    auto* pills = new QHBoxLayout;
    Pill* focusOnWindow = nullptr;
    Pill* focusOnBanner = nullptr;
    pills->addWidget(pillGrid(ControlFill::Surface::window, &focusOnWindow));
    pills->addWidget(pillGrid(ControlFill::Surface::banner, &focusOnBanner));
    *focusTarget = focusOnWindow;
    v->addWidget(caption("Pills: window surface, banner surface"));
    v->addLayout(pills);

    v->addWidget(caption("Banner: failed, offline"));
    auto* failed = new Banner;
    failed->setAnnouncer([](const QString&) {});
    failed->show(ContentState::error("Couldn’t load this folder", QString("The server closed the connection.")));
    v->addWidget(failed);
    auto* offline = new Banner;
    offline->show(ContentState::offline());
    v->addWidget(offline);

    v->addWidget(caption("Toast: without ring, with ring mid-drain"));
    auto* toasts = new QHBoxLayout;
    for (bool ring : {false, true}) {
        auto* host = new Surface(ThemeToken::panel);
        host->setMinimumSize(360, ThemeText::scaled(36) + 8);
        auto* toast = new ActionToast(host);
        toast->show(ring ? "Deleted 3 messages" : "Moved to Archive", ring ? std::function<void()>([] {}) : nullptr, ring, 600);
        toast->setGeometry(0, 4, std::min(360, toast->sizeHint().width()), toast->sizeHint().height());
        if (ring) *drainingRing = toast->ring();
        toasts->addWidget(host);
    }
    toasts->addStretch();
    v->addLayout(toasts);

    v->addWidget(caption("Start-up indicator: loading, migrating; three-pane divider"));
    auto* bottom = new QHBoxLayout;
    for (auto phase : {StartupProgress::Phase::loading, StartupProgress::Phase::migrating}) {
        auto* indicator = new StartupIndicatorView(phase);
        indicator->setMinimumSize(260, 130);
        indicator->setSpinnerAnimating(true);
        bottom->addWidget(indicator);
    }
    auto* split = new OpaqueDividerSplitView;
    split->setHandleWidth(1);
    for (ThemeToken t : {ThemeToken::sidebar, ThemeToken::panel, ThemeToken::panel}) split->addWidget(new Surface(t));
    split->setMinimumSize(300, 130);
    bottom->addWidget(split);
    v->addLayout(bottom);
    return sheet;
}

TEST(KitReview, SheetsInThreeAppearancesAndTwoScales) {
    Accessibility::setBackend([](const QString&, int, QWidget*) {});
    UndoRing::setReduceMotion(false);
    const std::pair<ThemeVariant, const char*> variants[] = {
        {ThemeVariant::light, "light"}, {ThemeVariant::dark, "dark"}, {ThemeVariant::highContrastDark, "hc-dark"}};
    for (double scale : {1.0, 1.5}) {
        TextScaling::applyText(scale, UIFontChoice::system);
        for (const auto& [variant, name] : variants) {
            Theme::setVariant(variant);
            Theme::raiseColorGeneration();
            Pill* focus = nullptr;
            UndoRing* ring = nullptr;
            std::unique_ptr<QWidget> sheet(kitSheet(&focus, &ring));
            sheet->resize(sheet->sizeHint().expandedTo(QSize(1100, 0)));
            sheet->show();
            QApplication::setActiveWindow(sheet.get());
            (void)QTest::qWaitForWindowActive(sheet.get(), 1000);
            if (focus) focus->setFocus(Qt::TabFocusReason);
            if (ring) {
                auto& animation = const_cast<QVariantAnimation&>(ring->animation());
                animation.pause();
                animation.setCurrentTime(animation.duration() * 4 / 10);
            }
            fm::testing::save_review(sheet.get(), QString("kit-%1-%2").arg(name).arg(scale == 1.0 ? "1.0" : "1.5"));
        }
    }
    TextScaling::applyText(1.0, UIFontChoice::system);
    Theme::setVariant(ThemeVariant::light);
    Accessibility::setBackend({});
    UndoRing::setReduceMotion(std::nullopt);
}

}  // namespace
}  // namespace fm::ui
