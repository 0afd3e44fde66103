#include "theme/ThemeRefresh.h"

#include <QAbstractScrollArea>
#include <QApplication>

#include <set>

#include "theme/Theme.h"

namespace fm::ui {

namespace {

constexpr const char* kStamp = "fm.themeStamp";

std::vector<QPointer<QWidget>>& detached() {
    static std::vector<QPointer<QWidget>> list;
    return list;
}

}  // namespace

void DetachedViews::add(QWidget* widget) {
    auto& list = detached();
    std::erase_if(list, [](const auto& p) { return p.isNull(); });
    for (const auto& p : list) {
        if (p == widget) return;
    }
    list.emplace_back(widget);
}

std::vector<QWidget*> DetachedViews::live() {
    std::vector<QWidget*> out;
    for (const auto& p : detached()) {
        if (p) out.push_back(p);
    }
    return out;
}

void applyThemeRecursively(QWidget* widget) {
    if (!widget) return;
    widget->update();
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(widget)) scroll->viewport()->update();
    if (auto* aware = dynamic_cast<ThemeAware*>(widget)) aware->themeDidChange();
    for (QObject* child : widget->children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) applyThemeRecursively(w);
    }
}

void refreshThemeEverywhere() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    std::set<QWidget*> visited;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        visited.insert(top);
        applyThemeRecursively(top);
    }
    for (QWidget* w : DetachedViews::live()) {
        QWidget* root = w;
        while (root->parentWidget()) root = root->parentWidget();
        if (visited.insert(root).second) applyThemeRecursively(root);
    }
}

bool refreshThemeIfNeeded(QWidget* widget) {
    if (!widget) return false;
    const QVariant stamp = widget->property(kStamp);
    const auto current = static_cast<qulonglong>(Theme::colorGeneration());
    if (stamp.isValid() && stamp.toULongLong() == current) return false;
    applyThemeRecursively(widget);
    widget->setProperty(kStamp, current);
    return true;
}

}  // namespace fm::ui
