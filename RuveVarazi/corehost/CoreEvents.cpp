#include "corehost/CoreEvents.h"

#include <utility>

#include "corehost/ErrorText.h"
#include "platform/Log.h"

namespace fm::ui {

namespace {

const Log& syncLog() {
    static const Log log("sync");
    return log;
}

std::string stepName(const SyncState& state) {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, SyncState::Connecting>) return "connecting";
            else if constexpr (std::is_same_v<T, SyncState::Idle>) return "idle";
            else if constexpr (std::is_same_v<T, SyncState::Error>) return "error";
            else if constexpr (std::is_same_v<T, SyncState::Offline>) return "offline";
            else {
                return std::visit(
                    [](const auto& p) -> std::string {
                        using P = std::decay_t<decltype(p)>;
                        if constexpr (std::is_same_v<P, SyncPhase::Folders>) return "folders";
                        else if constexpr (std::is_same_v<P, SyncPhase::Checking>) return "checking";
                        else if constexpr (std::is_same_v<P, SyncPhase::Progress>) return "headers";
                        else if constexpr (std::is_same_v<P, SyncPhase::Changes>) return "changes";
                        else return "contents";
                    },
                    s.phase.value);
            }
        },
        state.value);
}

const SyncPhase::Progress* progressOf(const SyncState& state) {
    const auto* syncing = std::get_if<SyncState::Syncing>(&state.value);
    return syncing ? std::get_if<SyncPhase::Progress>(&syncing->phase.value) : nullptr;
}

template <typename T>
std::vector<EventSink<T>> copySinks(const std::map<QUuid, EventSink<T>>& listeners) {
    std::vector<EventSink<T>> out;
    out.reserve(listeners.size());
    for (const auto& [id, sink] : listeners) out.push_back(sink);
    return out;
}

}  // namespace

SyncState syncStateFromCore(const ffi::FfiSyncState& state) {
    using S = ffi::FfiSyncState;
    return std::visit(
        [](const auto& s) -> SyncState {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::Connecting>) return SyncState::connecting();
            else if constexpr (std::is_same_v<T, S::Syncing>) return SyncState::syncing(SyncPhase::fromCore(s.phase));
            else if constexpr (std::is_same_v<T, S::Idle>) return SyncState::idle(TimePoint(std::chrono::seconds(s.last_sync_unix)));
            else if constexpr (std::is_same_v<T, S::Error>) return SyncState::error(userMessage(errorForCode(s.code)));
            else return SyncState::offline();
        },
        state.state);
}

NewMail NewMail::fromCore(const ffi::FfiNewMail& mail) {
    return {mail.message_id,
            mail.account_id,
            QString::fromStdString(mail.from_name),
            QString::fromStdString(mail.from_addr),
            QString::fromStdString(mail.subject),
            QString::fromStdString(mail.snippet),
            TimePoint(std::chrono::seconds(mail.date)),
            mail.thread_id};
}

std::shared_ptr<CoreEvents> CoreEvents::create(Clock& clock) {
    return std::shared_ptr<CoreEvents>(new CoreEvents(clock));
}

// ---- subscribing ----

template <typename T>
EventStream<T> CoreEvents::subscribe(Listeners<T> State::*field, BufferPolicy policy) {
    auto sink = std::make_shared<EventBuffer<T>>(policy);
    const QUuid id = QUuid::createUuid();
    {
        std::lock_guard lock(mutex_);
        (state_.*field)[id] = sink;
    }
    sink->setOnTermination([weak = weak_from_this(), field, id] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        (self->state_.*field).erase(id);
    });
    return EventStream<T>(std::move(sink));
}

EventStream<ListChange> CoreEvents::listChanges(std::uint64_t view) {
    auto sink = std::make_shared<EventBuffer<ListChange>>(BufferPolicy::unbounded());
    const QUuid id = QUuid::createUuid();
    {
        std::lock_guard lock(mutex_);
        state_.listListeners[view][id] = sink;
    }
    sink->setOnTermination([weak = weak_from_this(), view, id] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        // The view's entry stays, possibly empty: a view id is not reused.
        if (auto it = self->state_.listListeners.find(view); it != self->state_.listListeners.end()) {
            it->second.erase(id);
        }
    });
    return EventStream<ListChange>(std::move(sink));
}

EventStream<EventSignal> CoreEvents::sidebarChanges() {
    auto sink = std::make_shared<EventBuffer<EventSignal>>(BufferPolicy::keepNewest(1));
    const QUuid id = QUuid::createUuid();
    bool replay = false;
    {
        std::lock_guard lock(mutex_);
        state_.sidebarListeners[id] = sink;
        replay = std::exchange(state_.sidebarPending, false);
    }
    sink->setOnTermination([weak = weak_from_this(), id] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        self->state_.sidebarListeners.erase(id);
    });
    if (replay) sink->yield(EventSignal{});
    return EventStream<EventSignal>(std::move(sink));
}

EventStream<SyncStates> CoreEvents::syncStateUpdates() {
    auto sink = std::make_shared<EventBuffer<SyncStates>>(BufferPolicy::keepNewest(1));
    const QUuid id = QUuid::createUuid();
    {
        std::lock_guard lock(mutex_);
        state_.syncListeners[id] = sink;
        sink->yield(state_.syncStates);
    }
    sink->setOnTermination([weak = weak_from_this(), id] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mutex_);
        self->state_.syncListeners.erase(id);
    });
    return EventStream<SyncStates>(std::move(sink));
}

EventStream<ffi::FfiError> CoreEvents::backgroundErrors() {
    return subscribe(&State::errorListeners, BufferPolicy::keepNewest(kErrorBuffer));
}

EventStream<ffi::FfiImportProgress> CoreEvents::importProgress() {
    return subscribe(&State::importListeners, BufferPolicy::keepNewest(1));
}

EventStream<ServerHits> CoreEvents::serverHits() {
    return subscribe(&State::hitListeners, BufferPolicy::unbounded());
}

EventStream<ComposeEvent> CoreEvents::composeEvents() {
    return subscribe(&State::composeListeners, BufferPolicy::keepNewest(kComposeBuffer));
}

EventStream<std::vector<NewMail>> CoreEvents::newMail() {
    return subscribe(&State::newMailListeners, BufferPolicy::keepNewest(kNewMailBuffer));
}

EventStream<EventSignal> CoreEvents::extractionPending() {
    return subscribe(&State::extractionListeners, BufferPolicy::keepNewest(1));
}

std::size_t CoreEvents::listListenerCount(std::uint64_t view) const {
    std::lock_guard lock(mutex_);
    auto it = state_.listListeners.find(view);
    return it == state_.listListeners.end() ? 0 : it->second.size();
}

std::size_t CoreEvents::listenerCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = state_.sidebarListeners.size() + state_.syncListeners.size() + state_.errorListeners.size() +
                    state_.importListeners.size() + state_.hitListeners.size() + state_.composeListeners.size() +
                    state_.newMailListeners.size() + state_.extractionListeners.size();
    for (const auto& [view, listeners] : state_.listListeners) n += listeners.size();
    return n;
}

// ---- delivering ----

template <typename T>
void CoreEvents::deliver(Listeners<T> State::*field, const T& value) {
    std::vector<EventSink<T>> sinks;
    {
        std::lock_guard lock(mutex_);
        sinks = copySinks(state_.*field);
    }
    for (const auto& sink : sinks) sink->yield(value);
}

void CoreEvents::deliverCompose(ComposeEvent event) { deliver(&State::composeListeners, event); }

void CoreEvents::on_view_rows_changed(std::uint64_t view_id, std::uint64_t generation,
                                      std::vector<ffi::FfiRowDiff> diffs) {
    const ListChange change = ListChange::fromRowDiffs(generation, diffs);
    std::vector<EventSink<ListChange>> sinks;
    {
        std::lock_guard lock(mutex_);
        if (auto it = state_.listListeners.find(view_id); it != state_.listListeners.end()) {
            sinks = copySinks(it->second);
        }
    }
    for (const auto& sink : sinks) sink->yield(change);
}

void CoreEvents::signalSidebarChange() {
    std::vector<EventSink<EventSignal>> sinks;
    {
        std::lock_guard lock(mutex_);
        sinks = copySinks(state_.sidebarListeners);
        if (sinks.empty()) state_.sidebarPending = true;
    }
    for (const auto& sink : sinks) sink->yield(EventSignal{});
}

void CoreEvents::on_counts_changed() { signalSidebarChange(); }

void CoreEvents::on_mailboxes_changed() { signalSidebarChange(); }

void CoreEvents::on_everything_changed() {
    std::vector<EventSink<ListChange>> sinks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [view, listeners] : state_.listListeners) {
            for (const auto& [id, sink] : listeners) sinks.push_back(sink);
        }
    }
    for (const auto& sink : sinks) sink->yield(ListChange::reset());
    signalSidebarChange();
}

void CoreEvents::on_sync_status(std::vector<ffi::FfiAccountStatus> statuses) {
    SyncStates states;
    for (const auto& status : statuses) states.insert_or_assign(status.account_id, syncStateFromCore(status.state));
    const Clock::Duration now = clock_.now();
    std::lock_guard lock(mutex_);
    state_.syncStates = states;
    for (const auto& [account, state] : state_.syncStates) logStep(account, state, now);
    // Yielded under the lock so that every listener sees the maps in the
    // order they were stored.
    for (const auto& [id, sink] : state_.syncListeners) sink->yield(state_.syncStates);
}

void CoreEvents::logStep(std::int64_t account, const SyncState& state, Clock::Duration now) {
    const std::string name = stepName(state);
    const auto* progress = progressOf(state);
    auto it = state_.syncSteps.find(account);
    if (it != state_.syncSteps.end() && it->second.name == name) {
        if (progress) syncLog().debug("account %lld headers %ld of %ld", account, progress->done, progress->total);
        return;
    }
    if (it != state_.syncSteps.end()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.since).count();
        syncLog().info("account %lld step %{public}s ended after %ld ms", account, it->second.name,
                       static_cast<std::int64_t>(ms));
    }
    if (progress) {
        syncLog().info("account %lld step headers started, %ld to fetch (%ld done)", account, progress->total,
                       progress->done);
    } else {
        syncLog().info("account %lld step %{public}s started", account, name);
    }
    state_.syncSteps.insert_or_assign(account, Step{name, now});
}

void CoreEvents::on_background_error(ErrorCode code) { deliver(&State::errorListeners, errorForCode(code)); }

void CoreEvents::on_import_progress(ffi::FfiImportProgress progress) { deliver(&State::importListeners, progress); }

void CoreEvents::on_search_hits(ffi::FfiServerHits hits) {
    deliver(&State::hitListeners, ServerHits::fromCore(hits));
}

void CoreEvents::on_outbox_changed() { deliverCompose({ComposeEvent::OutboxChanged{}}); }

void CoreEvents::on_sent(std::int64_t draft_id, std::int64_t message_id) {
    deliverCompose({ComposeEvent::Sent{draft_id, message_id}});
}

void CoreEvents::on_send_failed(std::int64_t draft_id, ErrorCode code) {
    deliverCompose({ComposeEvent::SendFailed{draft_id, userMessage(errorForCode(code))}});
}

void CoreEvents::on_reminders_changed() { deliverCompose({ComposeEvent::RemindersChanged{}}); }

void CoreEvents::on_extraction_pending() { deliver(&State::extractionListeners, EventSignal{}); }

void CoreEvents::on_new_mail(std::vector<ffi::FfiNewMail> messages) {
    std::vector<NewMail> mail;
    mail.reserve(messages.size());
    for (const auto& m : messages) mail.push_back(NewMail::fromCore(m));
    deliver(&State::newMailListeners, mail);
}

void CoreEvents::on_stored_sender_logos(std::vector<std::string> domains) {
    // The sender-logo cache takes these once it exists; an empty list never
    // touches anything.
    if (domains.empty()) return;
}

}  // namespace fm::ui
