// Symbol images. The views name the symbols they need ("tray",
// "envelope.open", "wifi.slash", ...); one table maps each name to a
// freedesktop icon name, loaded from the icon theme with Adwaita (installed
// by scripts/setup) as the fallback theme. A name without an entry is logged
// once and gives no image.
//
// Sizes are design points; a scaled symbol follows the text scale, and
// widgets given one through setIcon/setPixmap are tagged so that a text
// change makes their image again at the new size.
//
// Main thread.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

#include "theme/ThemeModel.h"
#include "theme/Typography.h"

class QAbstractButton;
class QLabel;
class QWidget;

namespace fm::ui {

class Icons {
  public:
    struct Mapping {
        std::string_view symbol;
        std::string_view freedesktop;
    };
    static const std::vector<Mapping>& table();
    static std::optional<QString> freedesktopName(const QString& symbol);

    // The symbol at `pointSize` (× the text scale when `scaled`), in the
    // icon theme's own colours; none for an unknown name.
    static std::optional<QPixmap> symbol(const QString& name, double pointSize, int weight = FontWeight::regular,
                                         bool scaled = true);
    // The scaled symbol filled with a token's colour of the current theme and
    // variant (source-atop); cached per colour generation.
    static std::optional<QPixmap> tintedSymbol(const QString& name, double pointSize, int weight, ThemeToken color);
    // How far the ink's centre lies from the image's centre, in points.
    static QPointF inkOffset(const QPixmap& image);

    // Sets a scaled symbol and tags the widget for text changes.
    static void setIcon(QAbstractButton* button, const QString& name, double pointSize,
                        int weight = FontWeight::regular);
    static void setPixmap(QLabel* label, const QString& name, double pointSize, int weight = FontWeight::regular);

  private:
    friend class TextScaling;
    static void beginGeneration();
    static void rescale(QWidget* widget);
};

}  // namespace fm::ui
