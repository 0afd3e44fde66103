#include "mainwindow/ColumnMetrics.h"

#include <algorithm>
#include <cmath>

#include "theme/Typography.h"

namespace fm::ui {

ColumnMetrics ColumnMetrics::current() { return {ThemeText::textScale()}; }

int ColumnMetrics::round(double x) { return static_cast<int>(std::round(x)); }

int ColumnMetrics::railWidth(bool hasWindow) const { return std::max(round(64 * f()), clearance(hasWindow)); }

int ColumnMetrics::snapSidebar(int p, bool hasWindow) const {
    if (p >= fullMinimum()) return std::min(p, sidebarMaximum());
    if (p < railThreshold(hasWindow)) return railWidth(hasWindow);
    return fullMinimum();
}

int ColumnMetrics::settleSidebar(double w, bool hasWindow) const {
    if (w >= fullMinimum()) return static_cast<int>(std::lround(w));
    if (w < railThreshold(hasWindow)) return railWidth(hasWindow);
    return fullMinimum();
}

int ColumnMetrics::minimumWidth(ColumnFit fit, int d) const {
    switch (fit) {
        case ColumnFit::full: return windowMinimumWidth();
        case ColumnFit::rail: return railWidth() + listMinimum() + readerMinimum() + 2 * d;
        case ColumnFit::single: return railWidth() + std::max(listMinimum(), readerMinimum()) + d;
    }
    return windowMinimumWidth();
}

ColumnFit ColumnMetrics::fitFor(std::optional<int> width, int d) const {
    if (!width) return ColumnFit::full;
    if (*width >= windowMinimumWidth()) return ColumnFit::full;
    if (*width >= minimumWidth(ColumnFit::rail, d)) return ColumnFit::rail;
    return ColumnFit::single;
}

QRect ColumnMetrics::fittedFrame(QRect frame, std::optional<QRect> screen, int minWidth, int minHeight) {
    // Qt's y grows downward: growing "downward" keeps the top edge.
    if (frame.height() < minHeight) frame.setHeight(minHeight);
    if (frame.width() < minWidth) frame.setWidth(minWidth);
    if (screen && screen->width() > 0 && screen->height() > 0) {
        frame.setWidth(std::min(frame.width(), screen->width()));
        frame.setHeight(std::min(frame.height(), screen->height()));
        const int x = std::min(std::max(frame.x(), screen->left()), screen->left() + screen->width() - frame.width());
        const int y = std::min(std::max(frame.y(), screen->top()), screen->top() + screen->height() - frame.height());
        frame.moveTo(x, y);
    }
    return frame;
}

}  // namespace fm::ui
