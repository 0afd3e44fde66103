#include "theme/TextReadingPosition.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace fm::ui {

namespace {

// The line holding `position` and its top in document coordinates.
std::optional<std::pair<QTextLine, double>> lineAt(const QTextDocument& doc, int position) {
    const QTextBlock block = doc.findBlock(position);
    if (!block.isValid() || !block.layout()) return std::nullopt;
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    if (!line.isValid()) return std::nullopt;
    const double top = doc.documentLayout()->blockBoundingRect(block).top() + line.y();
    return std::make_pair(line, top);
}

// Large documents are laid out incrementally; asking for the last block's
// rectangle finishes the layout (and the scroll range follows it).
void finishLayout(const QTextDocument& doc) { doc.documentLayout()->blockBoundingRect(doc.lastBlock()); }

}  // namespace

std::optional<TextReadingPosition> TextReadingPosition::capture(const QTextEdit& view) {
    const QTextDocument* doc = view.document();
    if (!doc || doc->isEmpty() || !view.isVisible()) return std::nullopt;
    finishLayout(*doc);
    const double y = view.verticalScrollBar()->value();
    if (y <= 0) return std::nullopt;
    const int hit = doc->documentLayout()->hitTest(QPointF(0, y), Qt::FuzzyHit);
    if (hit < 0) return std::nullopt;
    const auto found = lineAt(*doc, hit);
    if (!found) return std::nullopt;
    const auto& [line, top] = *found;
    const int index = doc->findBlock(hit).position() + line.textStart();
    const double offset = y - top;
    const double height = line.height();
    const double fraction = std::clamp(height >= 1 ? offset / height : offset, 0.0, 1.0);
    return TextReadingPosition{index, fraction};
}

void TextReadingPosition::restore(QTextEdit& view) const {
    QTextDocument* doc = view.document();
    if (!doc || doc->isEmpty()) return;
    finishLayout(*doc);
    const int last = std::max(0, doc->characterCount() - 2);  // the final paragraph separator is not text
    const auto found = lineAt(*doc, std::clamp(characterIndex, 0, last));
    if (!found) return;
    const auto& [line, top] = *found;
    view.verticalScrollBar()->setValue(static_cast<int>(std::lround(top + fraction * line.height())));
}

}  // namespace fm::ui
