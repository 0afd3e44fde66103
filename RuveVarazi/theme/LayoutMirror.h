// Right-to-left mirroring for widgets that lay out and paint their own
// pieces in left-to-right coordinates, and the two shared text options
// (left or right aligned, one line) they draw their texts with, elided at
// the trailing end with QFontMetrics::elidedText(..., Qt::ElideRight).
//
// Main thread (painting).
#pragma once

#include <QRectF>
#include <QTextOption>

class QWidget;

namespace fm::ui {

struct LayoutMirror {
    double width = 0;
    bool rightToLeft = false;

    static LayoutMirror of(const QWidget& widget);

    // Unchanged left to right; else x becomes width - (x + rect width).
    QRectF mirrored(const QRectF& rect) const;
    QRect mirrored(const QRect& rect) const;

    const QTextOption& textOption() const { return rightToLeft ? rightAlignedStyle() : leftAlignedStyle(); }

    static const QTextOption& leftAlignedStyle();
    static const QTextOption& rightAlignedStyle();

    // NaN widths are never equal, as floating-point numbers go.
    friend bool operator==(const LayoutMirror& a, const LayoutMirror& b) {
        return a.width == b.width && a.rightToLeft == b.rightToLeft;
    }
};

}  // namespace fm::ui
