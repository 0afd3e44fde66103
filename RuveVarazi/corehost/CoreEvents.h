// The app's implementation of the core's observer. The core calls it from its
// own threads, possibly several at once; every call is turned into values on
// buffered streams, one stream per subscription, which views drain on the main
// thread. A call never waits for a consumer and never calls into the core.
//
// Create it with CoreEvents::create() (the streams' termination handlers hold
// it weakly) and register it with Core::set_observer.
#pragma once

#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Shared/SearchValues.h"
#include "Shared/SyncValues.h"
#include "corehost/EventStream.h"
#include "ffi/host.h"
#include "platform/Clock.h"

namespace fm::ui {

// A payload-free signal (the sidebar changed, extraction has work).
struct EventSignal {};

// Send, outbox and reminder events.
struct ComposeEvent {
    struct Sent {
        std::int64_t draft = 0;
        std::int64_t message = 0;  // the stored sent copy
    };
    struct SendFailed {
        std::int64_t draft = 0;
        QString text;  // the user text of the failure
    };
    struct OutboxChanged {};
    struct RemindersChanged {};
    std::variant<Sent, SendFailed, OutboxChanged, RemindersChanged> value;
};

// One message to announce.
struct NewMail {
    std::int64_t messageID = 0;
    std::int64_t accountID = 0;
    QString senderName;
    QString senderAddress;
    QString subject;
    QString snippet;
    TimePoint date{};
    std::int64_t threadID = 0;

    static NewMail fromCore(const ffi::FfiNewMail& mail);
};

using SyncStates = std::map<std::int64_t, SyncState>;

// The state of one account's sync from the core's report.
SyncState syncStateFromCore(const ffi::FfiSyncState& state);

class CoreEvents final : public ffi::CoreObserver, public std::enable_shared_from_this<CoreEvents> {
  public:
    static std::shared_ptr<CoreEvents> create(Clock& clock = Clock::shared());

    // ---- the core's observer (core threads) ----
    void on_view_rows_changed(std::uint64_t view_id, std::uint64_t generation,
                              std::vector<ffi::FfiRowDiff> diffs) override;
    void on_counts_changed() override;
    void on_mailboxes_changed() override;
    void on_everything_changed() override;
    void on_sync_status(std::vector<ffi::FfiAccountStatus> statuses) override;
    void on_background_error(ErrorCode code) override;
    void on_import_progress(ffi::FfiImportProgress progress) override;
    void on_search_hits(ffi::FfiServerHits hits) override;
    void on_outbox_changed() override;
    void on_sent(std::int64_t draft_id, std::int64_t message_id) override;
    void on_send_failed(std::int64_t draft_id, ErrorCode code) override;
    void on_reminders_changed() override;
    void on_extraction_pending() override;
    void on_new_mail(std::vector<ffi::FfiNewMail> messages) override;
    void on_stored_sender_logos(std::vector<std::string> domains) override;

    // ---- subscriptions (any thread; drained by their consumer) ----
    EventStream<ListChange> listChanges(std::uint64_t view);
    // Replays one sidebar change that arrived while nobody listened.
    EventStream<EventSignal> sidebarChanges();
    // Yields the current map at once.
    EventStream<SyncStates> syncStateUpdates();
    EventStream<ffi::FfiError> backgroundErrors();
    EventStream<ffi::FfiImportProgress> importProgress();
    EventStream<ServerHits> serverHits();
    EventStream<ComposeEvent> composeEvents();
    EventStream<std::vector<NewMail>> newMail();
    EventStream<EventSignal> extractionPending();

    // The sidebar signal, for changes the app makes itself.
    void signalSidebarChange();

    // Subscriptions alive in each field, for tests and diagnostics.
    std::size_t listListenerCount(std::uint64_t view) const;
    std::size_t listenerCount() const;

    static constexpr std::size_t kErrorBuffer = 4;
    static constexpr std::size_t kNewMailBuffer = 8;
    static constexpr std::size_t kComposeBuffer = 16;

  private:
    explicit CoreEvents(Clock& clock) : clock_(clock) {}

    template <typename T>
    using Listeners = std::map<QUuid, EventSink<T>>;

    struct Step {
        std::string name;
        Clock::Duration since{};
    };

    // Guarded by mutex_.
    struct State {
        std::map<std::uint64_t, Listeners<ListChange>> listListeners;
        Listeners<EventSignal> sidebarListeners;
        Listeners<SyncStates> syncListeners;
        SyncStates syncStates;
        std::map<std::int64_t, Step> syncSteps;
        Listeners<ffi::FfiError> errorListeners;
        Listeners<ffi::FfiImportProgress> importListeners;
        Listeners<ServerHits> hitListeners;
        Listeners<ComposeEvent> composeListeners;
        Listeners<std::vector<NewMail>> newMailListeners;
        bool sidebarPending = false;
        Listeners<EventSignal> extractionListeners;
    };

    template <typename T>
    EventStream<T> subscribe(Listeners<T> State::*field, BufferPolicy policy);
    template <typename T>
    void deliver(Listeners<T> State::*field, const T& value);
    void deliverCompose(ComposeEvent event);
    void logStep(std::int64_t account, const SyncState& state, Clock::Duration now);

    Clock& clock_;
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace fm::ui
