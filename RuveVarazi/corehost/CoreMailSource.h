// The adapter through which the interface reaches the core for mail content:
// the sidebar, live lists, conversation rows, the raw source, VIPs, message
// actions with their undo and emptying Trash or Junk. Every operation follows
// the calling pattern of CoreCall.h: it takes a completion and a context
// object, returns a CancelHandle, and answers on the context's thread with
// the converted value or the core's error unchanged.
#pragma once

#include "ffi/core.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "Shared/MailActions.h"
#include "Shared/MailModel.h"
#include "Shared/MessageValues.h"
#include "corehost/CoreCall.h"
#include "corehost/CoreEvents.h"
#include "corehost/CoreListSource.h"

namespace fm::ui {

class UserDefaults;

// The raw source of a message for the source window.
struct RawHeaders {
    QString text;
    bool truncated = false;
    std::int64_t shownBytes = 0;
    std::int64_t totalBytes = 0;
    friend bool operator==(const RawHeaders&, const RawHeaders&) = default;
};

// The message actions as the core takes them. The core's action record and
// its perform, undo and empty methods are not in the core API yet; these
// mirror what the app hands over, and ActionCalls below is the one place
// that reaches the core for them.
struct CoreAction {
    struct SetRead {
        bool read = true;
        friend bool operator==(const SetRead&, const SetRead&) = default;
    };
    struct SetFlagged {
        bool flagged = true;
        friend bool operator==(const SetFlagged&, const SetFlagged&) = default;
    };
    struct Move {
        std::int64_t mailbox = 0;
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Snooze {
        std::int64_t until = 0;  // seconds since 1970
        friend bool operator==(const Snooze&, const Snooze&) = default;
    };
    enum class Simple { Archive, Trash, Junk, NotJunk, DeleteForever, Unsnooze };
    std::variant<SetRead, SetFlagged, Move, Snooze, Simple> value;
    friend bool operator==(const CoreAction&, const CoreAction&) = default;
};

// The outcome of undoing one group (the core's undo answer, opaque here).
struct UndoOutcome {
    std::uint64_t group = 0;  // the group that was undone
    friend bool operator==(const UndoOutcome&, const UndoOutcome&) = default;
};

// The calls of the action family. `unavailable()` answers every call with
// unsupported "not available yet" until the core offers them; tests pass
// their own counting calls.
struct ActionCalls {
    std::function<ffi::CallHandle(CoreAction, std::vector<std::int64_t>, ffi::FfiViewKey,
                                  ffi::Completion<std::int64_t>)>
        perform;
    std::function<ffi::CallHandle(std::int64_t, ffi::Completion<UndoOutcome>)> undo;
    std::function<ffi::CallHandle(ffi::FfiViewKey, ffi::Completion<EmptyPreview>)> emptyPreview;
    std::function<ffi::CallHandle(ffi::FfiViewKey, std::vector<EmptyPreview::Entry>,
                                  ffi::Completion<std::uint64_t>)>
        empty;
    static ActionCalls unavailable();
};

// Converts a MailAction to the core's action; none for the invoice decision,
// which is not a message action.
std::optional<CoreAction> coreAction(const MailAction& action);

class CoreMailSource : public std::enable_shared_from_this<CoreMailSource> {
  public:
    enum class ViewsLoad { notLoaded, loading, loaded };

    // Makes the events hub and registers it as the core's observer.
    // `defaults` answers "conversations.related" (the standard defaults when
    // null); `actions` reaches the core for actions.
    static CoreAnswer<std::shared_ptr<CoreMailSource>> create(
        std::shared_ptr<ffi::Core> core, const UserDefaults* defaults = nullptr,
        ActionCalls actions = ActionCalls::unavailable());

    const std::shared_ptr<ffi::Core>& core() const { return core_; }
    const std::shared_ptr<CoreEvents>& events() const { return events_; }
    ViewsLoad viewsLoad() const;

    CancelHandle sidebar(QObject* context, CoreDone<SidebarModel> done);
    // Gated saved views: empty until the first background load has ended.
    CancelHandle savedViews(QObject* context, CoreDone<std::vector<SavedView>> done);
    CancelHandle loadSavedViews(QObject* context, CoreDone<std::vector<SavedView>> done);
    CancelHandle vips(QObject* context, CoreDone<std::vector<VipCount>> done);
    CancelHandle openList(const ViewKey& view, bool grouped, bool unreadOnly, QObject* context,
                          CoreDone<std::shared_ptr<CoreListSource>> done);
    CancelHandle conversationRows(std::int64_t thread, const ViewKey& view, bool includeRelated,
                                  QObject* context, CoreDone<std::vector<MessageRow>> done);
    CancelHandle junkMessages(std::int64_t thread, QObject* context,
                              CoreDone<std::set<std::int64_t>> done);
    CancelHandle rawSource(std::int64_t message, QObject* context,
                           CoreDone<std::optional<RawHeaders>> done);
    CancelHandle perform(const MailAction& action, std::vector<std::int64_t> messages,
                         std::optional<ViewKey> view, QObject* context,
                         CoreDone<std::optional<UndoToken>> done);
    CancelHandle undo(const UndoToken& token, QObject* context, CoreDone<UndoOutcome> done);
    CancelHandle emptyPreview(const ViewKey& view, QObject* context, CoreDone<EmptyPreview> done);
    CancelHandle empty(const ViewKey& view, std::vector<EmptyPreview::Entry> entries, QObject* context,
                       CoreDone<std::int64_t> done);

    // The saved views straight from the core, blocking; the gate's job and
    // the loaded state use it. Until the core has saved views it answers an
    // empty list. Tests may replace it.
    std::function<CoreAnswer<std::vector<SavedView>>()> savedViewsLoader;

  private:
    CoreMailSource(std::shared_ptr<ffi::Core> core, std::shared_ptr<CoreEvents> events,
                   const UserDefaults* defaults, ActionCalls actions);

    const std::shared_ptr<ffi::Core> core_;
    const std::shared_ptr<CoreEvents> events_;
    mutable std::mutex viewsMutex_;
    ViewsLoad viewsLoad_ = ViewsLoad::notLoaded;  // guarded by viewsMutex_
    const UserDefaults* defaults_;
    const ActionCalls actions_;
};

}  // namespace fm::ui
