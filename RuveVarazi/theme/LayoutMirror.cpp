#include "theme/LayoutMirror.h"

#include <QWidget>

#include <cmath>

namespace fm::ui {

LayoutMirror LayoutMirror::of(const QWidget& widget) {
    return {static_cast<double>(widget.width()), widget.layoutDirection() == Qt::RightToLeft};
}

QRectF LayoutMirror::mirrored(const QRectF& rect) const {
    if (!rightToLeft) return rect;
    return QRectF(width - (rect.x() + rect.width()), rect.y(), rect.width(), rect.height());
}

QRect LayoutMirror::mirrored(const QRect& rect) const {
    if (!rightToLeft) return rect;
    return QRect(static_cast<int>(std::lround(width)) - (rect.x() + rect.width()), rect.y(), rect.width(),
                 rect.height());
}

namespace {

QTextOption makeOption(Qt::Alignment alignment) {
    QTextOption o(alignment | Qt::AlignVCenter);
    o.setWrapMode(QTextOption::NoWrap);
    return o;
}

}  // namespace

const QTextOption& LayoutMirror::leftAlignedStyle() {
    static const QTextOption option = makeOption(Qt::AlignLeft);
    return option;
}

const QTextOption& LayoutMirror::rightAlignedStyle() {
    static const QTextOption option = makeOption(Qt::AlignRight);
    return option;
}

}  // namespace fm::ui
