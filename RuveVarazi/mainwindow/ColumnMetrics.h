// The main window's derived widths, recomputed from the text scale on every
// use (nothing is cached). Every column width is a design width × the
// column scale f = 1 + (s − 1) × 0.5, rounded half away from zero; heights
// damp the scale once more.
//
// Pure functions; any thread.
#pragma once

#include <QRect>

#include <optional>

namespace fm::ui {

enum class ColumnFit { full, rail, single };
enum class SinglePane { list, reader };

struct ColumnMetrics {
    double s = 1;  // text scale

    static ColumnMetrics current();

    double f() const { return 1 + (s - 1) * 0.5; }
    static int round(double x);

    // Title-bar button clearance: the buttons lie outside the content on
    // Linux (extent 0), so 12 with a window and 82 without.
    static int clearance(bool hasWindow) { return hasWindow ? 12 : 82; }
    int railWidth(bool hasWindow = true) const;
    int fullMinimum() const { return round(200 * f()); }
    int fullDefault() const { return round(240 * f()); }
    int sidebarMaximum() const { return round(400 * f()); }
    double railThreshold(bool hasWindow = true) const { return (fullMinimum() + railWidth(hasWindow)) * 0.5; }
    int listMinimum() const { return round(320 * f()); }
    int readerMinimum() const { return round(360 * f()); }
    int searchMinimum() const { return round(760 * f()); }
    int outboxMinimum() const { return round(480 * f()); }
    int minimumHeight() const { return round(560 * (1 + (f() - 1) * 0.5)); }
    // The window's own minimum at creation: 900 wide damped once, 560 high
    // damped twice.
    int windowMinimumWidth() const { return round(900 * f()); }

    // Where a dragged sidebar divider may rest.
    int snapSidebar(int proposed, bool hasWindow = true) const;
    // Where a sidebar of width `w` settles after a resize.
    int settleSidebar(double w, bool hasWindow = true) const;

    int minimumWidth(ColumnFit fit, int divider) const;
    ColumnFit fitFor(std::optional<int> screenWidth, int divider) const;
    // The frame grown to the minimum (keeping its top) and kept on screen.
    static QRect fittedFrame(QRect frame, std::optional<QRect> screen, int minWidth, int minHeight);
};

}  // namespace fm::ui
