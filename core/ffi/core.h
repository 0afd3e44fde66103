// The core object: the one object through which the interface layer reaches
// the core library. Construction builds the three task runtimes, opens the
// store (installing a supplied data key), and creates the shared services
// the operations use: the sync engine over the host's credentials, the
// search state with its index key, the encryption and storage cleanup
// states; it starts a warm-up of the store's flag snapshot. It either answers
// a running core or fails with one error and leaves no thread behind. The
// core shuts down within a fixed deadline.
//
// Shared by std::shared_ptr; every method may be called from any thread.
// Constructors run on the calling thread and may block it, so the host calls
// them off its main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ffi/account_records.h"
#include "ffi/call_handle.h"
#include "ffi/core_state.h"
#include "ffi/ffi_error.h"
#include "ffi/host.h"
#include "ffi/message_view.h"
#include "ffi/row_records.h"
#include "ffi/runtimes.h"
#include "ffi/store_stop.h"
#include "ffi/view_records.h"

// The store, the sync engine and the search state stay out of this header:
// the interface layer includes it after Qt's headers, whose keyword macros
// ("signals", "slots", "emit") would break theirs. Their definitions come
// with "ffi/core_services.h".
namespace fm::store {
class Store;
}
namespace fm::sync {
class SyncEngineHandle;
}
namespace fm::ffi::search {
class SearchState;
}

namespace fm::ffi {

struct CoreConfig {
    std::string data_dir;
    // Extra root certificates that the core's TLS connections trust besides
    // the system's (DER or PEM); may be empty.
    std::vector<std::vector<std::uint8_t>> data_items;
};

// The parts of the core that construction builds besides the runtimes
// (defined in "ffi/core_services.h").
struct CoreServices;

// Shared states of features whose operations come with their own parts of
// the core; their slots stay empty until those features fill them.
class AgentServer;
class AgentRequestTable;
class SenderLogoState;
class LinkCheckState;
class WebClient;
class ViewContext;
struct MessageBodySlot;

struct CoreVersion {
    std::string version;
    std::optional<std::string> build;
    friend bool operator==(const CoreVersion&, const CoreVersion&) = default;
};

class Core : public std::enable_shared_from_this<Core> {
  public:
    // How long Core::shutdown waits for every core thread to end.
    static constexpr std::chrono::milliseconds kShutdownDeadline{2000};
    // How often it looks again meanwhile.
    static constexpr std::chrono::milliseconds kShutdownPoll{2};
    static constexpr std::size_t kDataKeyBytes = 32;

    // Builds the runtimes and the core over them. A null `credentials` is
    // refused as a malformed argument naming "credentials".
    // Blocking: may wait about three seconds for the store's directory lock.
    // A failure answers the failing step's error: internal "runtime {name}:
    // {text}", the store's own errors (the store is open elsewhere, a wrong or
    // missing data key, unreadable files).
    static Result<std::shared_ptr<Core>> open(CoreConfig config,
                                              std::shared_ptr<CredentialProvider> credentials);
    // The same with the data key the user unlocked with the recovery key. A
    // key that is not 32 bytes answers invalid_argument "data key of {n}
    // bytes" before anything is built. A store that holds no data key yet
    // records the key's id and installs it (waiting for the store writer on
    // the calling thread); one whose sealed data belongs to another key
    // refuses it. The key buffer is overwritten with zeros before the call
    // returns, whatever the outcome.
    static Result<std::shared_ptr<Core>> open_unlocked(
        CoreConfig config, std::shared_ptr<CredentialProvider> credentials,
        std::vector<std::uint8_t> data_key);

    // Assembles a core over parts already built; `store` may be null while no
    // store is open. The constructors above end here.
    static std::shared_ptr<Core> assemble(CoreConfig config,
                                          std::shared_ptr<CredentialProvider> credentials,
                                          std::shared_ptr<Runtimes> runtimes,
                                          std::shared_ptr<StoreStop> store);
    static std::shared_ptr<Core> assemble(CoreConfig config,
                                          std::shared_ptr<CredentialProvider> credentials,
                                          std::shared_ptr<Runtimes> runtimes,
                                          CoreServices services);

    // Stops every runtime that the shutdown has not taken, without waiting.
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // A copy of the configured data directory.
    std::string data_dir() const { return config_.data_dir; }
    // Version "0.1.0", no build text.
    static CoreVersion version();

    // Raises the core stop flag and returns at once; a running import stops
    // at its next check. Nothing else is stopped.
    void begin_shutdown();

    // Refuses new work, hands each runtime to a "veravode-shutdown" thread,
    // tells the store to stop, and watches until kShutdownDeadline after the
    // call for every core thread to end. True when all ended in time. May be
    // called again: a later call starts no thread, repeats the store's stop
    // requests and watches again. Never kills a thread. Call it from a host
    // thread: on a runtime thread it would wait for itself and answer false.
    bool shutdown();
    // shutdown() with another deadline.
    bool shutdown_within(std::chrono::milliseconds deadline);

    // The account operations; each runs on "user" and answers "core shut
    // down" once the core has shut down.
    // The account's editable settings; "account {id}", "settings of the local
    // account" or "no server settings for account {id}" when it has none.
    CallHandle account_settings(std::int64_t account_id, Completion<FfiAccountSettings> done);
    // Whether `update` changes the account's server or login, and then how
    // many queued action groups saving it would drop.
    CallHandle account_update_impact(std::int64_t account_id, FfiAccountUpdate update,
                                     Completion<FfiAccountUpdateImpact> done);
    // Stores a new IMAP account (address trimmed and lower-cased) with its
    // default identity and server settings; answers its id. Refused:
    // "address without @", "account exists"; an enumeration value outside
    // its cases fails naming "draft" before anything is stored.
    CallHandle create_account(FfiAccountDraft draft, Completion<std::int64_t> done);

    // Saves the account's edited settings (account_update.cpp): refusals
    // first ("empty account name", "password for an OAuth account", a bad
    // server field, "saving would drop pending actions" when more action
    // groups than `discard_limit` would be dropped), then a sign-in check of
    // a new IMAP server or login, the save with the account's sync held still,
    // and the commit of `new_password` (may be null). Answers true on success.
    CallHandle update_account(std::int64_t account_id, FfiAccountUpdate update,
                              std::shared_ptr<CandidatePassword> new_password,
                              std::uint32_t discard_limit, Completion<bool> done);

    // Asks the host for the account's access token on "utility": true for a
    // non-empty token, false for an empty one; a host failure is answered as
    // the host's own FfiError. After shutdown "core shut down", without
    // calling the host.
    CallHandle verify_credentials(std::int64_t account_id, Completion<bool> done);

    // Starts the background work the construction leaves to the host: the
    // start gate of mail sync (every call; it starts each stored account
    // whose runner is not running, after the encryption coordinator's first
    // decision when the host started it). Never fails; does nothing once the
    // core is shutting down.
    void start_workers();

    // ---- fetching and the account lifecycle (fetch_control.cpp) ----
    // Asks every account whose gate is open and whose task runs to fetch
    // now, restarts ended tasks, waits for every asked account and answers
    // the first failure (an account that ended meanwhile: cancelled
    // "account stopped"). Runs on "utility".
    CallHandle fetch_all(Completion<void> done);
    // Makes every deferred queued server operation due now, then asks every
    // running account to push and waits for each (their answers are not
    // passed on). Fails only when the store job fails. Runs on "utility".
    CallHandle flush_pending_ops(Completion<void> done);
    // Fetch All Mail: restarts ended tasks and asks every task to fetch,
    // without waiting. Never fails.
    Result<void> resync_all();
    // The automatic fetch setting; only a change wakes the accounts.
    void set_fetch_interval(FfiFetchInterval interval);
    // Stores the enabled flag (the local account: invalid_argument "not an
    // IMAP account"), then starts the account's sync or stops it and keeps
    // it stopped. Runs on "user".
    CallHandle set_account_enabled(std::int64_t account_id, bool enabled, Completion<void> done);
    // Stops the account's sync for good and deletes the account with its
    // folders, messages and queued operations. Runs on "user".
    CallHandle delete_account(std::int64_t account_id, Completion<void> done);
    // Signs in to the account's IMAP server and logs out; on success the
    // account's sync starts when it is not held. Runs on "user".
    CallHandle account_verify(std::int64_t account_id, Completion<void> done);

    // ---- mail views: lists, sidebar, conversations, raw texts, VIPs ----
    // (core_views.cpp) Each asynchronous method runs on "user" and answers
    // cancelled "core shut down" once the core has shut down.

    // Registers the host's observer (replacing an earlier one) and starts
    // the tasks that feed it on "utility": background failures, new mail,
    // the store's mail events and the sync states. Subscriptions are taken
    // before it returns. Never fails.
    void set_observer(std::shared_ptr<CoreObserver> observer);
    // Everything the sidebar shows, VIP counts included.
    CallHandle sidebar(Completion<FfiSidebar> done);
    // A live list of the key. `grouped` and `unread_only` apply where the
    // list allows them; the view reports what it applied. Role with Other:
    // invalid_argument "a role view needs a role"; SavedView: not_found
    // "saved view {id}" until saved views come with search.
    CallHandle open_view(FfiViewKey key, bool grouped, bool unread_only,
                         Completion<std::shared_ptr<MessageView>> done);
    // The rows of one conversation as seen from a view, oldest first;
    // not_found "thread {id}" for an unknown conversation.
    CallHandle thread_messages(std::int64_t thread_id, FfiViewKey view, bool related,
                               Completion<std::vector<FfiRow>> done);
    // The conversation of a message: one thread id, none for an unknown id.
    CallHandle thread_ids(std::int64_t message_id, Completion<std::vector<std::int64_t>> done);
    // The stored risk of a message; none for an unknown id.
    CallHandle message_risk(std::int64_t message_id, Completion<std::optional<FfiStoredRisk>> done);
    // Bounded raw texts; none while no source is stored; not_found "message"
    // for an unknown id.
    CallHandle raw_headers(std::int64_t message_id, Completion<std::optional<FfiRawHeaders>> done);
    CallHandle raw_source(std::int64_t message_id, Completion<std::optional<FfiRawSource>> done);
    // The VIP senders with their counts, by address.
    CallHandle vips(Completion<std::vector<FfiVipCount>> done);
    // The address is trimmed and lower-cased; empty: invalid_argument "empty
    // address" naming "address".
    CallHandle set_vip(std::string address, bool vip, Completion<void> done);
    CallHandle notify_mode(Completion<FfiNotifyMode> done);
    CallHandle set_notify_mode(FfiNotifyMode mode, Completion<void> done);
    CallHandle set_contact_addresses(std::vector<std::string> addresses, Completion<void> done);
    CallHandle set_contact_cards(std::vector<FfiContactCard> cards, Completion<void> done);
    // The view worker start of start_workers: starts the view refresh task
    // once per core.
    void ensure_view_refresh();
    // The views state, created on first use; null for a core without store.
    std::shared_ptr<ViewContext> views_context() const;

    // ---- storage cleanup, maximum protection, encryption status ----
    // Bodies in storage.cpp, protection.cpp and encryption.cpp.
    // Once: starts the cleanup's status forwarder and task with `host`.
    Result<void> start_storage_cleanup(std::shared_ptr<StorageCleanupHost> host);
    // Asks the started cleanup for a run at once.
    Result<void> clean_storage_now();
    // The storage status, recomputed when older than a minute ("background").
    CallHandle refresh_storage_status(Completion<FfiStorageStatus> done);
    // Records the choice and converts the database to the encrypted (`on`)
    // or plaintext form ("utility").
    CallHandle set_maximum_protection(bool on, Completion<void> done);
    // Once: keeps the provider and forwards the encryption status to
    // `listener`.
    Result<void> start_encryption(std::shared_ptr<EncryptionListener> listener,
                                  std::shared_ptr<DataKeyProvider> provider);
    FfiEncryptionStatus encryption_status() const;

    const std::shared_ptr<Runtimes>& runtimes() const { return runtimes_; }
    const std::shared_ptr<CredentialProvider>& credentials() const { return credentials_; }
    // The open store; none for a core assembled without one.
    const std::optional<store::Store>& store() const;
    const std::shared_ptr<sync::SyncEngineHandle>& sync_engine() const;
    const std::shared_ptr<search::SearchState>& search_state() const;
    const std::shared_ptr<EncryptionState>& encryption_state() const { return encryption_; }
    const std::shared_ptr<StorageCleanupState>& storage_cleanup_state() const {
        return storage_cleanup_;
    }
    // The core stop flag, shared with the tasks that watch it.
    const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }
    bool stopping() const { return stop_->load(); }

  private:
    Core(CoreConfig config, std::shared_ptr<CredentialProvider> credentials,
         std::shared_ptr<Runtimes> runtimes, std::shared_ptr<StoreStop> store,
         CoreServices services);

    // Fields in the order they are released.
    const CoreConfig config_;
    const std::shared_ptr<Runtimes> runtimes_;
    const std::shared_ptr<CredentialProvider> credentials_;
    const std::shared_ptr<StoreStop> store_;  // null while no store is open
    const std::unique_ptr<const CoreServices> services_;  // never null
    SharedSlot<CoreObserver> observer_;
    SharedSlot<MessageBodySlot> body_slot_;
    SharedSlot<LinkCheckState> link_check_;
    const std::shared_ptr<std::atomic<bool>> import_running_;
    const std::shared_ptr<std::atomic<bool>> stop_;
    SharedSlot<ViewContext> view_context_;
    SharedSlot<WebClient> web_client_;
    const std::shared_ptr<EncryptionState> encryption_;
    const std::shared_ptr<StorageCleanupState> storage_cleanup_;
    SharedSlot<AgentServer> agent_server_;
    SharedSlot<AgentRequestTable> agent_requests_;
    SharedSlot<SenderLogoState> sender_logos_;
    SharedSlot<SyncKeyProvider> sync_key_provider_;
    std::atomic<bool> reminder_loop_started_{false};
};

}  // namespace fm::ffi
