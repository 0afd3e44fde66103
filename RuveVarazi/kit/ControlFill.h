// Fills and focus rings of the custom-painted controls.
#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace fm::ui {

class ControlFill {
  public:
    // What a control sits on; only the first (the plain window background)
    // is told apart from the others. Banners put their buttons on `banner`.
    enum class Surface { window, card, banner };

    // `overlay` laid over `base`, source-over in sRGB; clear when the result
    // has no alpha.
    static QColor composite(const QColor& overlay, const QColor& base);
};

// The flat opaque colour of `overlay` over `base`.
QColor blend(const QColor& base, const QColor& overlay);

// A focus ring around a control: the rectangle grown by gap + half the line
// width, corner radius + gap + half the line width; 2-point line (3 in high
// contrast) in the theme's focusRing colour.
class ControlFocusRing {
  public:
    static double lineWidth();
    static void paint(QPainter& painter, const QRectF& around, double cornerRadius, double gap);
    static QRectF ringRect(const QRectF& around, double gap);
};

}  // namespace fm::ui
