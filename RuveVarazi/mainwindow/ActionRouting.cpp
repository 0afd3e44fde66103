#include "mainwindow/ActionRouting.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <array>

namespace fm::ui {

bool ActionResponder::validate(const QString&, QAction&) { return true; }

ActionResponder* ActionResponder::supplementalTarget(const QString&) { return nullptr; }

namespace {

constexpr std::array<const char*, 6> kEditIds = {"undo:", "redo:", "cut:", "copy:", "paste:", "selectAll:"};

bool isEditId(const QString& id) {
    for (const char* e : kEditIds) {
        if (id == QLatin1String(e)) return true;
    }
    return false;
}

class LineEditResponder final : public ActionResponder {
  public:
    explicit LineEditResponder(QLineEdit* edit) : edit_(edit) {}
    bool handles(const QString& id) const override { return edit_ && isEditId(id); }
    bool validate(const QString& id, QAction&) override {
        if (!edit_) return false;
        const bool plain = edit_->echoMode() == QLineEdit::Normal;
        const bool selected = edit_->hasSelectedText();
        if (id == "undo:") return edit_->isUndoAvailable();
        if (id == "redo:") return edit_->isRedoAvailable();
        if (id == "cut:") return selected && plain && !edit_->isReadOnly();
        if (id == "copy:") return selected && plain;
        if (id == "paste:") return !edit_->isReadOnly();
        return !edit_->text().isEmpty();
    }
    void perform(const QString& id, QObject*) override {
        if (!edit_) return;
        if (id == "undo:") edit_->undo();
        else if (id == "redo:") edit_->redo();
        else if (id == "cut:") edit_->cut();
        else if (id == "copy:") edit_->copy();
        else if (id == "paste:") edit_->paste();
        else if (id == "selectAll:") edit_->selectAll();
    }

  private:
    QPointer<QLineEdit> edit_;
};

template <typename Edit>
class TextEditResponder final : public ActionResponder {
  public:
    explicit TextEditResponder(Edit* edit) : edit_(edit) {}
    bool handles(const QString& id) const override { return edit_ && isEditId(id); }
    bool validate(const QString& id, QAction&) override {
        if (!edit_) return false;
        const bool selected = edit_->textCursor().hasSelection();
        if (id == "undo:") return edit_->document()->isUndoAvailable() && !edit_->isReadOnly();
        if (id == "redo:") return edit_->document()->isRedoAvailable() && !edit_->isReadOnly();
        if (id == "cut:") return selected && !edit_->isReadOnly();
        if (id == "copy:") return selected;
        if (id == "paste:") return !edit_->isReadOnly() && edit_->canPaste();
        return !edit_->document()->isEmpty();
    }
    void perform(const QString& id, QObject*) override {
        if (!edit_) return;
        if (id == "undo:") edit_->undo();
        else if (id == "redo:") edit_->redo();
        else if (id == "cut:") edit_->cut();
        else if (id == "copy:") edit_->copy();
        else if (id == "paste:") edit_->paste();
        else if (id == "selectAll:") edit_->selectAll();
    }

  private:
    QPointer<Edit> edit_;
};

}  // namespace

std::unique_ptr<ActionResponder> editingResponder(QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return std::make_unique<LineEditResponder>(line);
    if (auto* text = qobject_cast<QTextEdit*>(widget)) return std::make_unique<TextEditResponder<QTextEdit>>(text);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
        return std::make_unique<TextEditResponder<QPlainTextEdit>>(plain);
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->isEditable() && combo->lineEdit()) {
        return std::make_unique<LineEditResponder>(combo->lineEdit());
    }
    return nullptr;
}

ActionRouter& ActionRouter::shared() {
    static ActionRouter* router = new ActionRouter;
    return *router;
}

void ActionRouter::setWindowController(QWidget* window, ActionResponder* controller) {
    removeWindowController(window);
    controllers_.emplace_back(window, controller);
}

void ActionRouter::removeWindowController(QWidget* window) {
    std::erase_if(controllers_, [window](const auto& entry) { return !entry.first || entry.first == window; });
}

ActionResponder* ActionRouter::find(const QString& id, QWidget* focus) {
    auto answers = [&id](ActionResponder* r) -> ActionResponder* {
        if (!r) return nullptr;
        if (r->handles(id)) return r;
        ActionResponder* s = r->supplementalTarget(id);
        return s && s->handles(id) ? s : nullptr;
    };
    QWidget* window = focus ? focus->window() : QApplication::activeWindow();
    adapter_.reset();
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (w == focus) {
            if ((adapter_ = editingResponder(w)) && adapter_->handles(id)) return adapter_.get();
        }
        if (auto* r = answers(dynamic_cast<ActionResponder*>(w))) return r;
        if (w->isWindow()) break;
    }
    if (window) {
        for (const auto& [w, controller] : controllers_) {
            if (w == window) {
                if (auto* r = answers(controller)) return r;
            }
        }
    }
    return answers(app_);
}

ActionResponder* ActionRouter::target(const QString& id) {
    QWidget* focus = QApplication::focusWidget();
    return find(id, focus);
}

bool ActionRouter::validate(QAction& action) {
    const QString id = actionId(action);
    if (id.isEmpty()) return true;
    ActionResponder* r = target(id);
    return r && r->validate(id, action);
}

bool ActionRouter::perform(QAction& action, QObject* sender) {
    const QString id = actionId(action);
    ActionResponder* r = id.isEmpty() ? nullptr : target(id);
    if (!r || !r->validate(id, action)) return false;
    r->perform(id, sender ? sender : &action);
    return true;
}

bool ActionRouter::perform(const QString& id, QObject* sender) {
    QAction probe;
    probe.setProperty(kIdProperty, id);
    ActionResponder* r = target(id);
    if (!r || !r->validate(id, probe)) return false;
    r->perform(id, sender);
    return true;
}

void ActionRouter::attach(QAction* action, const QString& id) {
    action->setProperty(kIdProperty, id);
    connect(action, &QAction::triggered, this, [this, action] { perform(*action, action); });
}

void ActionRouter::validateOnShow(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->menu() || actionId(*a).isEmpty()) continue;
            a->setEnabled(validate(*a));
        }
    });
    connect(menu, &QMenu::aboutToHide, this, [menu] {
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator() && !a->menu()) a->setEnabled(true);
        }
    });
}

const QStringList& listRoutedActions() {
    static const QStringList ids = {"archiveMessages:", "trashMessages:", "junkMessages:",
                                    "toggleRead:",      "toggleFlag:",    "snoozeMessages:",
                                    "moveMessages:",    "confirmInvoices:", "rejectInvoices:"};
    return ids;
}

QString actionId(const QAction& action) { return action.property(ActionRouter::kIdProperty).toString(); }

}  // namespace fm::ui
