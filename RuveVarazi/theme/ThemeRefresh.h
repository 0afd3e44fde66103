// Repainting after a theme change. Colours are read at paint time, so most
// widgets only need a repaint; widgets that keep colours of their own (in
// style sheets, pixmaps, documents) implement ThemeAware and re-apply them.
// Reused cells carry the colour generation they were last refreshed for as
// the dynamic property "fm.themeStamp".
//
// Main thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

namespace fm::ui {

class ThemeAware {
  public:
    virtual ~ThemeAware() = default;
    // Called after the widget was marked for repaint, before its children.
    virtual void themeDidChange() = 0;
};

// Widgets that may live outside every window (menu and popup content, views
// kept while hidden). Held weakly.
class DetachedViews {
  public:
    static void add(QWidget* widget);
    static std::vector<QWidget*> live();
};

// Marks `widget` and its descendants for repaint, calling ThemeAware hooks.
void applyThemeRecursively(QWidget* widget);
// Every top-level widget and every registered detached view's root, each once.
void refreshThemeEverywhere();
// A reused widget: walked only when its stamp is not the current generation.
// Answers whether it walked.
bool refreshThemeIfNeeded(QWidget* widget);

}  // namespace fm::ui
