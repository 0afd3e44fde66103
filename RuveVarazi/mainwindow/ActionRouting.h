// How menu items, shortcuts and toolbar commands find the object that acts on
// them. An action is named by an id ("fetchAllMail:", "toggleSidebarRail:");
// a responder says whether it handles an id, validates it (enabled, check
// state) and performs it.
//
// The chain for an id: the focus widget and its ancestors (standard editing
// widgets answer the edit ids through one adapter), then the active window's
// controller (and the supplemental target it names for the id), then the
// application responder. An id nobody handles is disabled; a handled id the
// responder has no rule for is enabled.
//
// Main thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace fm::ui {

class ActionResponder {
  public:
    virtual ~ActionResponder() = default;
    virtual bool handles(const QString& id) const = 0;
    // Enabled or not; may set the action's check state. Enabled by default.
    virtual bool validate(const QString& id, QAction& action);
    virtual void perform(const QString& id, QObject* sender) = 0;
    // Another responder that acts for this one on `id` (asked when this one
    // does not handle it).
    virtual ActionResponder* supplementalTarget(const QString& id);
};

// The undo, redo, cut, copy, paste and select-all of QLineEdit, QTextEdit,
// QPlainTextEdit and editable combo boxes; none for other widgets.
std::unique_ptr<ActionResponder> editingResponder(QWidget* widget);

class ActionRouter final : public QObject {
    Q_OBJECT

  public:
    // The property under which a QAction carries its id.
    static constexpr const char* kIdProperty = "fmActionId";

    static ActionRouter& shared();

    // The responder after every window (not owned); none clears it.
    void setApplicationResponder(ActionResponder* responder) { app_ = responder; }
    ActionResponder* applicationResponder() const { return app_; }
    // The controller asked after the focus chain while `window` is active.
    void setWindowController(QWidget* window, ActionResponder* controller);
    void removeWindowController(QWidget* window);

    // Who answers `id` now (the adapter of an editing widget is kept until the
    // next lookup); none when nobody does.
    ActionResponder* target(const QString& id);
    // Validates `action` against its target; nobody → disabled.
    bool validate(QAction& action);
    // Validates at this moment and performs when enabled.
    bool perform(QAction& action, QObject* sender = nullptr);
    bool perform(const QString& id, QObject* sender = nullptr);

    // Connects the action's trigger to `perform` and marks it with `id`.
    void attach(QAction* action, const QString& id);
    // Validates the menu's items each time it opens and enables them all
    // again when it closes, so that keys always reach the router.
    void validateOnShow(QMenu* menu);

  private:
    ActionResponder* find(const QString& id, QWidget* focus);

    ActionResponder* app_ = nullptr;
    std::vector<std::pair<QPointer<QWidget>, ActionResponder*>> controllers_;
    std::unique_ptr<ActionResponder> adapter_;
};

// The nine message actions the main window sends to its list column.
const QStringList& listRoutedActions();

// The id an action carries (empty when none).
QString actionId(const QAction& action);

}  // namespace fm::ui
