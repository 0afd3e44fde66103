// The host callback interfaces: everything the core needs from the interface
// layer (events for the views, credentials, the data key, settings-sync keys,
// progress of long jobs, conditions of the storage cleanup) goes through
// these abstract classes, which the host implements and hands to the core by
// std::shared_ptr. The core keeps a host object for as long as the component
// that received it calls it.
//
// Threads: the core calls host methods from its runtime and blocking-pool
// threads, never from the host's main thread, concurrently from different
// tasks and in order within one task. Every implementation must be callable
// from any thread; synchronous ones block the calling core thread, so they
// only queue the event and return.
//
// Failures: synchronous methods declare no error and must not throw; an
// exception that escapes one anyway is caught by the core (host_call.h).
// Asynchronous methods start the work, return at once with a cancel token,
// and later call their completion exactly once, from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ffi/ffi_error.h"
#include "ffi/host_records.h"

namespace fm::ffi {

// Returned by an asynchronous host method. The core calls cancel() when the
// operation that waits for the answer stops waiting before the answer came;
// the host may then stop the work, and a later completion is ignored. Never
// called once the completion has been called.
class HostCancelToken {
  public:
    HostCancelToken() = default;
    explicit HostCancelToken(std::move_only_function<void()> on_cancel)
        : on_cancel_(std::move(on_cancel)) {}

    void cancel() {
        if (auto fn = std::exchange(on_cancel_, nullptr)) fn();
    }

  private:
    std::move_only_function<void()> on_cancel_;
};

// Events for the views. Registered with Core::set_observer.
class CoreObserver {
  public:
    virtual ~CoreObserver() = default;
    // Rows of the open MessageView `view_id` changed. `generation` grows with
    // the view's changes; the host applies a change only when it is newer
    // than the last one it applied. `diffs` may be empty.
    virtual void on_view_rows_changed(std::uint64_t view_id, std::uint64_t generation,
                                      std::vector<FfiRowDiff> diffs) = 0;
    virtual void on_counts_changed() = 0;
    virtual void on_mailboxes_changed() = 0;
    // Events were missed; every open list must reload.
    virtual void on_everything_changed() = 0;
    virtual void on_sync_status(std::vector<FfiAccountStatus> statuses) = 0;
    // A failure of background work that the user should see.
    virtual void on_background_error(ErrorCode code) = 0;
    virtual void on_import_progress(FfiImportProgress progress) = 0;
    virtual void on_search_hits(FfiServerHits hits) = 0;
    virtual void on_outbox_changed() = 0;
    // `message_id` is the stored sent copy.
    virtual void on_sent(std::int64_t draft_id, std::int64_t message_id) = 0;
    virtual void on_send_failed(std::int64_t draft_id, ErrorCode code) = 0;
    virtual void on_reminders_changed() = 0;
    virtual void on_extraction_pending() = 0;
    virtual void on_new_mail(std::vector<FfiNewMail> messages) = 0;
    virtual void on_stored_sender_logos(std::vector<std::string> domains) = 0;
};

// Account passwords and tokens. Passed to the Core constructors.
class CredentialProvider {
  public:
    virtual ~CredentialProvider() = default;
    virtual HostCancelToken access_token(std::int64_t account_id, Completion<Token> done) = 0;
    // With `force_refresh` the host refreshes the token first (the server
    // refused the one it had).
    virtual HostCancelToken oauth_token(std::int64_t account_id, bool force_refresh,
                                        Completion<Token> done) = 0;
    virtual HostCancelToken password(std::int64_t account_id, Completion<Secret> done) = 0;
};

// A password the user typed for an account, held by the host until the
// core commits it: handed to Core::update_account, read before the test
// sign-in and made the account's stored password only after the new settings
// were saved.
class CandidatePassword {
  public:
    virtual ~CandidatePassword() = default;
    virtual HostCancelToken password(Completion<Secret> done) = 0;
    virtual HostCancelToken commit(Completion<void> done) = 0;
};

// The database data key in the host's key store. Registered with
// Core::start_encryption. `account` is the key-store item name the core
// chooses; the host passes it on unchanged.
class DataKeyProvider {
  public:
    virtual ~DataKeyProvider() = default;
    virtual HostCancelToken data_key(std::string account, Completion<DataKeyLookup> done) = 0;
    // Answers the key store's status of storing a new data key.
    virtual HostCancelToken store_data_key(std::string account, std::vector<std::uint8_t> key,
                                           Completion<std::int32_t> done) = 0;
};

// Progress and state of a change of the store's encryption.
class EncryptionListener {
  public:
    virtual ~EncryptionListener() = default;
    virtual void on_encryption_status(FfiEncryptionStatus status) = 0;
};

// Progress and end of one export. Passed to Core::start_export.
class ExportListener {
  public:
    virtual ~ExportListener() = default;
    virtual void on_progress(FfiExportProgress progress) = 0;
    // Called once, when the export ends.
    virtual void on_finished(FfiExportResult result) = 0;
};

// Registered with Core::set_sync_observer.
class StateSyncObserver {
  public:
    virtual ~StateSyncObserver() = default;
    // The host reads Core::state_sync_overview again.
    virtual void on_state_sync_changed() = 0;
};

// Handed over by Core::start_storage_cleanup.
class StorageCleanupHost {
  public:
    virtual ~StorageCleanupHost() = default;
    // Read by the cleanup task; answers at once.
    virtual FfiCleanupConditions cleanup_conditions() = 0;
    virtual void on_storage_status(FfiStorageStatus status) = 0;
};

// The settings-sync keys and this installation's install token in the host's
// key store. Handed over by Core::attach_sync_key_provider.
class SyncKeyProvider {
  public:
    virtual ~SyncKeyProvider() = default;
    virtual HostCancelToken load_sync_keys(Completion<SyncKeyLookup> done) = 0;
    virtual HostCancelToken save_sync_key(std::string account, std::vector<std::uint8_t> secret,
                                          Completion<std::int32_t> done) = 0;
    virtual HostCancelToken delete_sync_keys(std::string account,
                                             Completion<std::int32_t> done) = 0;
    virtual HostCancelToken install_token(Completion<InstallTokenLookup> done) = 0;
    virtual HostCancelToken new_install_token(std::string token, Completion<std::int32_t> done) = 0;
};

}  // namespace fm::ffi
