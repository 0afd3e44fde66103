// The theme sheet: the 31 token swatches and the 12 account colours of the
// applied theme in each of the four variants, each column on its own panel.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include "platform/Localized.h"
#include "support/ui/review.h"
#include "theme/ResolvedTheme.h"
#include "theme/Theme.h"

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

}  // namespace
}  // namespace fm::ui
