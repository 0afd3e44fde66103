// The app's menu bar, built once at launch: nine menus whose items name
// actions by id; the router (ActionRouting.h) finds who answers each one,
// validates the items when a menu opens and again when a key is pressed.
//
// Key equivalents are written with the symbols ⌘ ⇧ ⌥ ⌃ and become Ctrl,
// Shift, Alt and Meta (the Super key).
//
// Main thread.
#pragma once

#include <QKeySequence>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;

namespace fm::ui {

class ActionRouter;

// "⌥⇧⌘V" → Alt+Shift+Ctrl+V; ⌫ is Backspace, ← and → the arrow keys,
// "Space" the space bar.
QKeySequence keyEquivalent(const QString& symbols);

// The finished menu bar (no parent); every item is attached to `router`.
QMenuBar* buildMainMenu(ActionRouter& router);

// The top-level menu with the identifier ("menu.file" ...), the first item
// with the action id, or none.
QMenu* findMenu(QMenuBar* bar, const QString& identifier);
QAction* findAction(QMenuBar* bar, const QString& id);

}  // namespace fm::ui
