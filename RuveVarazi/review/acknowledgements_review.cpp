// The acknowledgements window over the real generated list: light and dark,
// a search, no matches, a failed load, text scale 1.5, and a long name.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "acknowledgements/AcknowledgementsWindow.h"
#include "platform/Localized.h"
#include "support/ui/review.h"
#include "support/ui/ui_wait.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"

namespace fm::ui {
namespace {

using Controller = AcknowledgementsWindowController;

Acknowledgements withLongName() {
    const QByteArray data =
        R"({"licenses":{"MIT":"MIT License","LGPL-3":"GNU Lesser General Public License 3"},"packages":[)"
        R"({"name":"an-extremely-long-package-name-that-goes-on-and-on-without-any-end-in-sight","version":"1:2.3.4-5+deb12u6~bpo12+1-with-a-very-long-suffix","declared":"MIT or LGPL-3 with an additional exception that is spelled out at length here","license":"MIT AND LGPL-3","url":"https://example.org/src","texts":[0]},)"
        R"({"name":"short","version":"","declared":"","license":"MIT","url":"","texts":[0]}],)"
        R"("texts":["Permission is hereby granted, free of charge, to any person obtaining a\ncopy of this software and associated documentation files (the \"Software\"),\nto deal in the Software without restriction.\n\n1. First numbered clause of the licence,\n   indented continuation of that clause.\n2) Second clause."]})";
    return Acknowledgements(data);
}

void shoot(const char* name, ThemeVariant variant, double scale,
           const std::function<void(Controller*)>& arrange, Controller::Loader loader = {}) {
    TextScaling::applyText(scale, UIFontChoice::system);
    Theme::setVariant(variant);
    Theme::raiseColorGeneration();
    Controller::setLoaderForTesting(std::move(loader));
    Controller::show();
    Controller* c = Controller::current();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 3000));
    fm::testing::spin_until([c] {
        return c->data().has_value() ||
               c->placeholder()->text() != localized("acknowledgements.loading");
    });
    if (arrange) arrange(c);
    QCoreApplication::processEvents();
    fm::testing::spin_for(50);
    fm::testing::save_review(c->window(), name);
    c->window()->close();
    fm::testing::spin_for(20);
}

TEST(AcknowledgementsReview, Window) {
    shoot("acknowledgements-light", ThemeVariant::light, 1.0, {});
    shoot("acknowledgements-dark", ThemeVariant::dark, 1.0, [](Controller* c) {
        c->tableView()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c->tableView(), Qt::Key_Down);
    });
    shoot("acknowledgements-search-gnu", ThemeVariant::light, 1.0,
          [](Controller* c) { c->searchField()->setText("lesser general"); });
    shoot("acknowledgements-no-matches", ThemeVariant::dark, 1.0,
          [](Controller* c) { c->searchField()->setText("zzzz"); });
    shoot("acknowledgements-unavailable", ThemeVariant::light, 1.0, {},
          []() -> Acknowledgements { throw Acknowledgements::LoadError::resourceMissing(); });
    shoot("acknowledgements-scale1.5", ThemeVariant::light, 1.5, {});
    shoot(
        "acknowledgements-long-name", ThemeVariant::light, 1.0,
        [](Controller* c) { c->window()->resize(640, 420); }, [] { return withLongName(); });
    Controller::setLoaderForTesting({});
    TextScaling::applyText(1.0, UIFontChoice::system);
    Theme::setVariant(ThemeVariant::light);
}

}  // namespace
}  // namespace fm::ui
