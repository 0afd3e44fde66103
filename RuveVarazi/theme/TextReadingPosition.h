// Where a reader is in a long text, kept across a text-size change: the
// character that begins the line at the top of the visible area and how far
// that line is scrolled past (0 to 1 of its height). Capture it on
// "Theme.textWillChange", restore it on "Theme.textDidChange".
//
// Main thread.
#pragma once

#include <optional>

class QTextEdit;

namespace fm::ui {

struct TextReadingPosition {
    int characterIndex = 0;
    double fraction = 0;

    // None for an empty or hidden view, or one scrolled to its very top.
    static std::optional<TextReadingPosition> capture(const QTextEdit& view);
    // Scrolls so that the position is at the top again; an index past the
    // end uses the last character.
    void restore(QTextEdit& view) const;

    friend bool operator==(const TextReadingPosition&, const TextReadingPosition&) = default;
};

}  // namespace fm::ui
