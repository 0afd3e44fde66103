// Accessibility helpers: spoken announcements, joined labels, row labels from
// a list's delegate, a keyboard-only focus ring for lists, and two keyboard
// predicates (the context-menu key and a layout-independent letter for
// single-key shortcuts).
//
// Qt 6.4's AT-SPI bridge has no announcement event, so the Linux backend
// sets the text on a hidden label with the accessible role Notification in
// the chosen window and shows it, which screen readers present. The backend
// and the "screen reader running" test are replaceable (tests record).
//
// Main thread.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractItemView;
class QKeyEvent;
class QPainter;

namespace fm::ui {

class Accessibility {
  public:
    enum Priority { Low = 10, Medium = 50, High = 90 };

    // Posts nothing for an empty text or while the privacy lock is locked.
    // The element is the active window, else the main window, else none
    // (the application).
    static void announce(const QString& text, int priority);
    static QString joinLabels(const std::vector<std::optional<QString>>& parts);

    // Whether a screen reader is running (QAccessible::isActive() unless a
    // test decided).
    static bool screenReaderRunning();

    // Seams.
    using Backend = std::function<void(const QString& text, int priority, QWidget* element)>;
    static void setBackend(Backend backend);  // empty restores the label backend
    static void setScreenReaderRunning(std::optional<bool> running);
    static void setLockedCheck(std::function<bool()> locked);  // empty: never locked
    static void setMainWindow(QWidget* window);
};

// A list delegate that gives each row its complete spoken label.
class RowAccessibilityProvider {
  public:
    virtual ~RowAccessibilityProvider() = default;
    virtual std::optional<QString> accessibilityLabel(int row) const = 0;
};

// The label the nearest enclosing item view's delegate gives for `row`.
std::optional<QString> rowAccessibilityLabel(const QAbstractItemView& view, int row);

// Whether an item view shows its keyboard focus ring now.
struct FocusVisibility {
    bool isVisible = false;

    // From the reason the list got focus: Tab, Backtab and shortcuts are the
    // keyboard; mouse, popup and other reasons are not.
    void noteFirstResponder(Qt::FocusReason reason);
    // A mouse press in the list hides the ring and repaints selected rows.
    void redrawSelectedRowsIfNeeded(QAbstractItemView& view);
};

// Strokes the focus ring inside a selection shape (2-point line, 3 in high
// contrast), in the theme's focusRing colour.
void drawFocusRing(QPainter& painter, const QRectF& rect, double cornerRadius);

// Control-Return, Shift-F10 (exact modifiers) and the menu key.
bool isContextMenuKey(const QKeyEvent& event);
// The lower-case Latin letter a single-key shortcut sees, independent of the
// keyboard layout; none for digits, punctuation and unknown keys.
std::optional<QChar> shortcutLetter(const QKeyEvent& event);

}  // namespace fm::ui
