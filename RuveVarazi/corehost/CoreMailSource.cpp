#include "ffi/core.h"  // before Qt's headers: see the note in CoreHost.cpp

#include "corehost/CoreMailSource.h"

#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <utility>

#include "corehost/CoreConversions.h"
#include "Shared/SyncValues.h"
#include "corehost/ErrorText.h"
#include "platform/UserDefaults.h"

namespace fm::ui {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

ffi::FfiError notAvailable(const char* method) {
    auto e = errorForCode(ErrorCode::Internal);
    e.detail = std::string("not available yet: ") + method;
    return e;
}

template <typename T>
ffi::CallHandle answerNow(ffi::Completion<T> c, ffi::FfiError e) {
    c(std::unexpected(std::move(e)));
    return {};
}

}  // namespace

ActionCalls ActionCalls::unavailable() {
    // The seam of the action family: until the core has perform_action,
    // undo, empty_preview and empty, every call answers unsupported.
    ActionCalls calls;
    calls.perform = [](CoreAction, std::vector<std::int64_t>, ffi::FfiViewKey,
                       ffi::Completion<std::int64_t> c) {
        return answerNow(std::move(c), notAvailable("Core::perform_action"));
    };
    calls.undo = [](std::int64_t, ffi::Completion<UndoOutcome> c) {
        return answerNow(std::move(c), notAvailable("Core::undo"));
    };
    calls.emptyPreview = [](ffi::FfiViewKey, ffi::Completion<EmptyPreview> c) {
        return answerNow(std::move(c), notAvailable("Core::empty_preview"));
    };
    calls.empty = [](ffi::FfiViewKey, std::vector<EmptyPreview::Entry>,
                     ffi::Completion<std::uint64_t> c) {
        return answerNow(std::move(c), notAvailable("Core::empty"));
    };
    return calls;
}

std::optional<CoreAction> coreAction(const MailAction& action) {
    using S = CoreAction::Simple;
    return std::visit(
        Overloaded{
            [](const MailAction::MarkRead& a) -> std::optional<CoreAction> {
                return CoreAction{CoreAction::SetRead{a.read}};
            },
            [](const MailAction::Flag& a) -> std::optional<CoreAction> {
                return CoreAction{CoreAction::SetFlagged{a.flagged}};
            },
            [](const MailAction::Move& a) -> std::optional<CoreAction> {
                return CoreAction{CoreAction::Move{a.toMailbox}};
            },
            [](const MailAction::Snooze& a) -> std::optional<CoreAction> {
                // Whole seconds, truncated toward zero.
                const auto secs =
                    std::chrono::duration_cast<std::chrono::seconds>(a.until.time_since_epoch());
                return CoreAction{CoreAction::Snooze{secs.count()}};
            },
            [](const MailAction::Invoice&) -> std::optional<CoreAction> { return std::nullopt; },
            [](const MailAction::Archive&) -> std::optional<CoreAction> { return CoreAction{S::Archive}; },
            [](const MailAction::Trash&) -> std::optional<CoreAction> { return CoreAction{S::Trash}; },
            [](const MailAction::Junk&) -> std::optional<CoreAction> { return CoreAction{S::Junk}; },
            [](const MailAction::NotJunk&) -> std::optional<CoreAction> { return CoreAction{S::NotJunk}; },
            [](const MailAction::DeleteForever&) -> std::optional<CoreAction> {
                return CoreAction{S::DeleteForever};
            },
            [](const MailAction::Unsnooze&) -> std::optional<CoreAction> { return CoreAction{S::Unsnooze}; },
        },
        action.value);
}

CoreMailSource::CoreMailSource(std::shared_ptr<ffi::Core> core, std::shared_ptr<CoreEvents> events,
                               const UserDefaults* defaults, ActionCalls actions)
    : core_(std::move(core)), events_(std::move(events)), defaults_(defaults), actions_(std::move(actions)) {
    // Saved views come with search; until then the core has none.
    savedViewsLoader = [] { return CoreAnswer<std::vector<SavedView>>(std::vector<SavedView>{}); };
}

CoreAnswer<std::shared_ptr<CoreMailSource>> CoreMailSource::create(std::shared_ptr<ffi::Core> core,
                                                                   const UserDefaults* defaults,
                                                                   ActionCalls actions) {
    auto events = CoreEvents::create();
    if (!core || core->stopping()) {
        auto e = errorForCode(ErrorCode::Cancelled);
        e.detail = "core shut down";
        return std::unexpected(std::move(e));
    }
    core->set_observer(events);
    return std::shared_ptr<CoreMailSource>(
        new CoreMailSource(std::move(core), std::move(events), defaults, std::move(actions)));
}

CoreMailSource::ViewsLoad CoreMailSource::viewsLoad() const {
    std::lock_guard lock(viewsMutex_);
    return viewsLoad_;
}

CancelHandle CoreMailSource::savedViews(QObject* context, CoreDone<std::vector<SavedView>> done) {
    ViewsLoad state;
    {
        std::lock_guard lock(viewsMutex_);
        state = viewsLoad_;
        if (state == ViewsLoad::notLoaded) viewsLoad_ = ViewsLoad::loading;
    }
    if (state == ViewsLoad::notLoaded) {
        auto self = shared_from_this();
        QThreadPool::globalInstance()->start(
            [self] {
                (void)self->savedViewsLoader();  // answer and error ignored
                {
                    std::lock_guard lock(self->viewsMutex_);
                    self->viewsLoad_ = ViewsLoad::loaded;
                }
                self->events_->signalSidebarChange();
            },
            QThread::LowPriority);
    }
    auto self = shared_from_this();
    return runOnPool<std::vector<SavedView>>(context, std::move(done), [self, state](auto, auto finish) {
        if (state != ViewsLoad::loaded) {
            finish(std::vector<SavedView>{});
            return;
        }
        auto views = self->savedViewsLoader();
        finish(views ? std::move(*views) : std::vector<SavedView>{});
    });
}

CancelHandle CoreMailSource::loadSavedViews(QObject* context, CoreDone<std::vector<SavedView>> done) {
    auto self = shared_from_this();
    return runOnPool<std::vector<SavedView>>(context, std::move(done),
                                             [self](auto, auto finish) { finish(self->savedViewsLoader()); });
}

CancelHandle CoreMailSource::sidebar(QObject* context, CoreDone<SidebarModel> done) {
    auto self = shared_from_this();
    return runOnPool<SidebarModel>(context, std::move(done), [self](auto state, auto finish) {
        auto h = self->core_->sidebar([self, finish](ffi::Result<ffi::FfiSidebar> answer) {
            if (!answer) {
                finish(std::unexpected(std::move(answer.error())));
                return;
            }
            auto boxed = std::make_shared<ffi::FfiSidebar>(std::move(*answer));
            QThreadPool::globalInstance()->start([self, finish, boxed] {
                SidebarModel model = sidebarFromCore(*boxed);
                // The saved views: gated, never failing.
                ViewsLoad state;
                {
                    std::lock_guard lock(self->viewsMutex_);
                    state = self->viewsLoad_;
                }
                if (state == ViewsLoad::loaded) {
                    if (auto views = self->savedViewsLoader()) model.savedViews = std::move(*views);
                } else {
                    self->savedViews(nullptr, [](auto) {});
                }
                finish(std::move(model));
            });
        });
        state->setHandle(h);
    });
}

CancelHandle CoreMailSource::vips(QObject* context, CoreDone<std::vector<VipCount>> done) {
    auto core = core_;
    return callCore<std::vector<VipCount>, std::vector<ffi::FfiVipCount>>(
        context, std::move(done),
        [core](ffi::Completion<std::vector<ffi::FfiVipCount>> c) { return core->vips(std::move(c)); },
        [](std::vector<ffi::FfiVipCount> list) {
            std::vector<VipCount> out;
            out.reserve(list.size());
            for (const auto& v : list) out.push_back(vipFromCore(v));
            return CoreAnswer<std::vector<VipCount>>(std::move(out));
        });
}

CancelHandle CoreMailSource::openList(const ViewKey& view, bool grouped, bool unreadOnly,
                                      QObject* context, CoreDone<std::shared_ptr<CoreListSource>> done) {
    auto core = core_;
    auto events = events_;
    const UserDefaults* defaults = defaults_;
    return callCore<std::shared_ptr<CoreListSource>, std::shared_ptr<ffi::MessageView>>(
        context, std::move(done),
        [core, view, grouped, unreadOnly](ffi::Completion<std::shared_ptr<ffi::MessageView>> c) {
            return core->open_view(ffiViewKey(view), grouped, unreadOnly, std::move(c));
        },
        [events, defaults](std::shared_ptr<ffi::MessageView> mv) {
            auto related = [defaults] {
                const UserDefaults& d = defaults ? *defaults : UserDefaults::standard();
                return storedBool(QStringLiteral("conversations.related"), true, d);
            };
            // Invoice details come with the invoice API; no list has them yet.
            return CoreAnswer<std::shared_ptr<CoreListSource>>(
                std::make_shared<CoreListSource>(std::move(mv), events, related));
        });
}

CancelHandle CoreMailSource::conversationRows(std::int64_t thread, const ViewKey& view,
                                              bool includeRelated, QObject* context,
                                              CoreDone<std::vector<MessageRow>> done) {
    auto core = core_;
    return callCore<std::vector<MessageRow>, std::vector<ffi::FfiRow>>(
        context, std::move(done),
        [core, thread, view, includeRelated](ffi::Completion<std::vector<ffi::FfiRow>> c) {
            return core->thread_messages(thread, ffiViewKey(view), includeRelated, std::move(c));
        },
        [](std::vector<ffi::FfiRow> rows) {
            std::vector<MessageRow> out;
            out.reserve(rows.size());
            for (const auto& r : rows) out.push_back(rowFromCore(r));
            return CoreAnswer<std::vector<MessageRow>>(std::move(out));
        });
}

CancelHandle CoreMailSource::junkMessages(std::int64_t thread, QObject* context,
                                          CoreDone<std::set<std::int64_t>> done) {
    auto core = core_;
    return callCore<std::set<std::int64_t>, std::vector<ffi::FfiRow>>(
        context, std::move(done),
        [core, thread](ffi::Completion<std::vector<ffi::FfiRow>> c) {
            return core->thread_messages(thread, ffiViewKey(ViewKey::role(MailboxRole::junk)), false,
                                         std::move(c));
        },
        [](std::vector<ffi::FfiRow> rows) {
            std::set<std::int64_t> ids;
            for (const auto& r : rows) ids.insert(r.id);
            return CoreAnswer<std::set<std::int64_t>>(std::move(ids));
        });
}

CancelHandle CoreMailSource::rawSource(std::int64_t message, QObject* context,
                                       CoreDone<std::optional<RawHeaders>> done) {
    auto core = core_;
    return callCore<std::optional<RawHeaders>, std::optional<ffi::FfiRawSource>>(
        context, std::move(done),
        [core, message](ffi::Completion<std::optional<ffi::FfiRawSource>> c) {
            return core->raw_source(message, std::move(c));
        },
        [](std::optional<ffi::FfiRawSource> s) {
            if (!s) return CoreAnswer<std::optional<RawHeaders>>(std::nullopt);
            return CoreAnswer<std::optional<RawHeaders>>(
                RawHeaders{QString::fromStdString(s->text), s->truncated, clampedSigned(s->shown_bytes),
                           clampedSigned(s->total_bytes)});
        });
}

CancelHandle CoreMailSource::perform(const MailAction& action, std::vector<std::int64_t> messages,
                                     std::optional<ViewKey> view, QObject* context,
                                     CoreDone<std::optional<UndoToken>> done) {
    auto perform = actions_.perform;
    return runOnPool<std::optional<UndoToken>>(
        context, std::move(done), [perform, action, messages, view](auto state, auto finish) {
            const auto core = coreAction(action);
            if (!core) {
                // The invoice decision needs the invoice API.
                auto e = errorForCode(ErrorCode::InvalidArgument);
                e.detail = "invoice decisions are not available yet";
                finish(std::unexpected(std::move(e)));
                return;
            }
            // No view: the unified inbox, which the core reads as no source folder.
            const auto key = ffiViewKey(view.value_or(ViewKey::unifiedInbox()));
            auto h = perform(*core, messages, key, [finish](ffi::Result<std::int64_t> group) {
                if (!group) {
                    finish(std::unexpected(std::move(group.error())));
                    return;
                }
                if (*group == 0) {
                    finish(std::optional<UndoToken>{});
                    return;
                }
                finish(std::optional<UndoToken>(UndoToken{static_cast<std::uint64_t>(*group), {}}));
            });
            state->setHandle(h);
        });
}

namespace {

// Undoes `groups[index..]` one after another; the first failure ends it.
void undoFrom(std::shared_ptr<const std::vector<std::uint64_t>> groups, std::size_t index,
              std::function<ffi::CallHandle(std::int64_t, ffi::Completion<UndoOutcome>)> undo,
              std::shared_ptr<detail::CallState> state, std::function<void(CoreAnswer<UndoOutcome>)> finish) {
    auto h = undo(static_cast<std::int64_t>((*groups)[index]),
                  [groups, index, undo, state, finish](ffi::Result<UndoOutcome> outcome) {
                      if (!outcome || index + 1 == groups->size() || state->cancelled) {
                          finish(std::move(outcome));
                          return;
                      }
                      undoFrom(groups, index + 1, undo, state, finish);
                  });
    state->setHandle(h);
}

}  // namespace

CancelHandle CoreMailSource::undo(const UndoToken& token, QObject* context, CoreDone<UndoOutcome> done) {
    auto groups = std::make_shared<std::vector<std::uint64_t>>();
    groups->push_back(token.group);
    groups->insert(groups->end(), token.also.begin(), token.also.end());
    auto undoCall = actions_.undo;
    return runOnPool<UndoOutcome>(context, std::move(done), [groups, undoCall](auto state, auto finish) {
        undoFrom(groups, 0, undoCall, state, finish);
    });
}

CancelHandle CoreMailSource::emptyPreview(const ViewKey& view, QObject* context,
                                          CoreDone<EmptyPreview> done) {
    auto call = actions_.emptyPreview;
    return callCore<EmptyPreview, EmptyPreview>(
        context, std::move(done),
        [call, view](ffi::Completion<EmptyPreview> c) { return call(ffiViewKey(view), std::move(c)); },
        [](EmptyPreview p) { return CoreAnswer<EmptyPreview>(std::move(p)); });
}

CancelHandle CoreMailSource::empty(const ViewKey& view, std::vector<EmptyPreview::Entry> entries,
                                   QObject* context, CoreDone<std::int64_t> done) {
    auto call = actions_.empty;
    return callCore<std::int64_t, std::uint64_t>(
        context, std::move(done),
        [call, view, entries](ffi::Completion<std::uint64_t> c) {
            return call(ffiViewKey(view), entries, std::move(c));
        },
        [](std::uint64_t n) { return CoreAnswer<std::int64_t>(clampedSigned(n)); });
}

}  // namespace fm::ui
