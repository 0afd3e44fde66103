// The theme sheet: the 31 token swatches and the 12 account colours of the
// applied theme in each of the four variants, each column on its own panel.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/Localized.h"
#include "support/ui/review.h"
#include "theme/ResolvedTheme.h"
#include "theme/Icons.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

class ThemeSheet : public QWidget {
  public:
    static constexpr int kColumn = 300, kRow = 22, kTop = 40;

    ThemeSheet() {
        resize(kColumn * 4, kTop + kRow * (static_cast<int>(kThemeTokenCount + kAccountColorCount) + 2) + 12);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto theme = ResolvedTheme::current();
        for (const ThemeVariant v : allThemeVariants()) {
            const int x0 = static_cast<int>(position(v)) * kColumn;
            const QColor panel = theme->color(ThemeToken::panel, v);
            const QColor text = theme->color(ThemeToken::text, v);
            const QColor secondary = theme->color(ThemeToken::secondaryText, v);
            const QColor line = theme->color(ThemeToken::line, v);
            p.fillRect(QRect(x0, 0, kColumn, height()), panel);
            QFont bold = font();
            bold.setBold(true);
            p.setFont(bold);
            p.setPen(text);
            p.drawText(QRect(x0 + 12, 10, kColumn - 24, 20), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromLatin1(variantName(v).data(), static_cast<int>(variantName(v).size())));
            p.setFont(font());
            int y = kTop;
            auto swatch = [&](const QColor& c, const QString& label, const QColor& labelColor) {
                const QRectF box(x0 + 12, y + 3, 40, kRow - 6);
                p.setPen(QPen(line, 1));
                p.setBrush(c);
                p.drawRoundedRect(box, 4, 4);
                p.setPen(labelColor);
                p.drawText(QRect(x0 + 62, y, kColumn - 74, kRow), Qt::AlignLeft | Qt::AlignVCenter,
                           label + "  " + ThemeRGBA{c.redF(), c.greenF(), c.blueF(), c.alphaF()}.hexString().c_str());
                y += kRow;
            };
            for (const ThemeToken t : allThemeTokens()) {
                swatch(theme->color(t, v), QString::fromLatin1(tokenName(t).data(), static_cast<int>(tokenName(t).size())),
                       text);
            }
            y += kRow;
            for (std::size_t slot = 0; slot < kAccountColorCount; ++slot) {
                swatch(theme->accountColor(slot, v), localized(Theme::accountColorNames()[slot]), secondary);
            }
        }
    }
};

TEST(ThemeReview, TokenAndAccountSwatchesInFourVariants) {
    ThemeSheet sheet;
    fm::testing::save_review(&sheet, "theme-sheet");
}

constexpr const char* kStyleNames[] = {"largeTitle", "title", "headline", "body", "bodyStrong", "callout",
                                      "calloutStrong", "caption", "captionStrong", "sectionHeader", "reading",
                                      "mono", "monoStrong"};

// One column per font choice, each style in its own font, line height and
// letter spacing, on the panel colour.
QWidget* typeSheet() {
    auto* sheet = new QWidget;
    sheet->setAutoFillBackground(true);
    auto* grid = new QGridLayout(sheet);
    grid->setContentsMargins(ThemeText::scaled(16), ThemeText::scaled(16), ThemeText::scaled(16), ThemeText::scaled(16));
    grid->setHorizontalSpacing(ThemeText::scaled(24));
    const UIFontChoice choices[] = {UIFontChoice::system, UIFontChoice::rounded, UIFontChoice::serif,
                                    UIFontChoice::legible};
    for (int column = 0; column < 4; ++column) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        auto* head = new QLabel(title(choices[column]) + QString("  ×%1").arg(ThemeText::textScale()));
        ThemeText::setTypeStyle(head, TypeStyle::captionStrong);
        QPalette secondary = head->palette();
        secondary.setColor(QPalette::WindowText, Theme::color(ThemeToken::secondaryText));
        head->setPalette(secondary);
        v->addWidget(head);
        v->addSpacing(ThemeText::scaled(8));
        for (std::size_t i = 0; i < kTypeStyleCount; ++i) {
            const auto style = static_cast<TypeStyle>(i);
            const double saved = ThemeText::textScale();
            TextScaling::applyText(saved, choices[column]);
            QString text = QString::fromLatin1(kStyleNames[i]) + "  Inbox 0123";
            if (style == TypeStyle::sectionHeader) text = text.toUpper();
            auto* label = new QLabel(text);
            QFont f = ThemeText::font(style);
            f.setLetterSpacing(QFont::AbsoluteSpacing, ThemeText::tracking(style, text) * f.pointSizeF() / 0.75);
            label->setFont(f);
            label->setFixedHeight(static_cast<int>(ThemeText::lineHeight(style)));
            v->addWidget(label);
        }
        v->addStretch();
        grid->addWidget(box, 0, column, Qt::AlignTop);
    }
    TextScaling::applyText(ThemeText::textScale(), UIFontChoice::system);
    return sheet;
}

TEST(ThemeReview, TypeStylesAtScaleOneAndOnePointFour) {
    Theme::raiseColorGeneration();  // the themed application palette
    for (double scale : {1.0, 1.4}) {
        TextScaling::applyText(scale, UIFontChoice::system);
        std::unique_ptr<QWidget> sheet(typeSheet());
        sheet->adjustSize();
        fm::testing::save_review(sheet.get(), QString("type-styles-%1").arg(scale == 1.0 ? "1.0" : "1.4"));
    }
    TextScaling::applyText(1.0, UIFontChoice::system);
}

TEST(ThemeReview, EveryMappedIconBesideItsSymbolName) {
    for (const ThemeVariant variant : {ThemeVariant::light, ThemeVariant::dark}) {
        Theme::setVariant(variant);
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        auto* grid = new QGridLayout(&sheet);
        grid->setHorizontalSpacing(16);
        int i = 0;
        const int rows = static_cast<int>((Icons::table().size() + 2) / 3);
        for (const auto& m : Icons::table()) {
            const QString name = QString::fromLatin1(m.symbol.data(), static_cast<int>(m.symbol.size()));
            auto* icon = new QLabel;
            if (auto pix = Icons::tintedSymbol(name, 16, FontWeight::regular, ThemeToken::icon)) icon->setPixmap(*pix);
            auto* label = new QLabel(name + "  (" + QString::fromLatin1(m.freedesktop.data(), static_cast<int>(m.freedesktop.size())) + ")");
            ThemeText::setTypeStyle(label, TypeStyle::callout);
            grid->addWidget(icon, i % rows, (i / rows) * 2);
            grid->addWidget(label, i % rows, (i / rows) * 2 + 1);
            ++i;
        }
        sheet.adjustSize();
        fm::testing::save_review(&sheet, variant == ThemeVariant::light ? "icons-light" : "icons-dark");
    }
    Theme::setVariant(ThemeVariant::light);
}

}  // namespace
}  // namespace fm::ui
