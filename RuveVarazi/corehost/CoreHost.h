// The app's one owner of the core object. A start resolves the data
// directory, probes the store, reads the data key of a sealed store from the
// key store and opens the core, all on a thread of its own; the outcome
// reaches the main thread through exactly one of onReady, onLocked or
// onFailed. A locked store can be unlocked with its recovery key or moved
// aside to start over; both start again. shutdown() stops the core within a
// bounded time.
//
// A start gate couples an opening still in flight with a shutdown that begins
// meanwhile: the shutdown waits at most kOpeningWait for it, and an opening
// that ends after the shutdown gave up stops its own core.
//
// Main thread, except where a comment says otherwise.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corehost/ErrorText.h"
#include "ffi/host.h"
#include "ffi/probe_store.h"
#include "platform/Clock.h"
#include "platform/Log.h"

// This header needs only the names; sources that call the core include
// "ffi/core.h", which Qt's keyword macros leave alone.
namespace fm::ffi {
class Core;
struct CoreConfig;
}  // namespace fm::ffi

namespace fm::ui {

// The key store of the database data key. Both calls block and run off the
// main thread.
class DataKeyStore {
  public:
    virtual ~DataKeyStore() = default;
    // The key stored under `keyId`, none, or the key store's failure status.
    virtual ffi::DataKeyLookup read(const std::string& keyId) = 0;
    virtual std::expected<void, PlatformError> store(const std::string& keyId, std::span<const std::uint8_t> key) = 0;
};

// The key store while no store is sealed: it holds nothing and stores
// nothing.
class EmptyDataKeyStore final : public DataKeyStore {
  public:
    ffi::DataKeyLookup read(const std::string& keyId) override;
    std::expected<void, PlatformError> store(const std::string& keyId, std::span<const std::uint8_t> key) override;
};

// A credential provider that has no credentials: every call answers
// credentials_unavailable. The app's provider replaces it once account
// passwords live in the secret store.
class UnavailableCredentials final : public ffi::CredentialProvider {
  public:
    ffi::HostCancelToken access_token(std::int64_t accountId, ffi::Completion<ffi::Token> done) override;
    ffi::HostCancelToken oauth_token(std::int64_t accountId, bool forceRefresh,
                                     ffi::Completion<ffi::Token> done) override;
    ffi::HostCancelToken password(std::int64_t accountId, ffi::Completion<ffi::Secret> done) override;
};

// A store that cannot be opened without its data key: what the lock sheet
// shows and hands back to unlock or start over.
struct DatabaseLock {
    ffi::FfiDatabaseLock info;
    QString directory;
    ffi::DataKeyLookup keychain;  // NotFound or Failed
};

class CoreHost final : public QObject {
    Q_OBJECT

  public:
    // The core library's functions the host calls; tests replace them.
    struct Functions {
        std::function<ffi::Result<std::optional<ffi::FfiDatabaseLock>>(const std::string& directory)> probe;
        std::function<ffi::Result<std::shared_ptr<ffi::Core>>(ffi::CoreConfig,
                                                              std::shared_ptr<ffi::CredentialProvider>)>
            open;
        std::function<ffi::Result<std::shared_ptr<ffi::Core>>(
            ffi::CoreConfig, std::shared_ptr<ffi::CredentialProvider>, std::vector<std::uint8_t> key)>
            openUnlocked;
        // Unwraps the data key of the store in `directory` with the typed
        // recovery key.
        std::function<ffi::Result<std::vector<std::uint8_t>>(const std::string& directory,
                                                             const std::string& recoveryKey)>
            recover;

        // The core's own probe and constructors; recovery answers internal
        // "data key recovery is not available" until the core offers it.
        static Functions real();
    };

    // How long shutdown waits for an opening in flight.
    static constexpr std::chrono::milliseconds kOpeningWait{2000};

    // `directory`: a fixed data directory used as given (nothing is created);
    // none resolves the app's own data directory at every start.
    CoreHost(std::shared_ptr<DataKeyStore> keys, std::optional<QString> directory,
             std::shared_ptr<ffi::CredentialProvider> credentials, Functions functions = Functions::real(),
             QObject* parent = nullptr);
    ~CoreHost() override;

    // Returns at once; the outcome arrives through one of the callbacks.
    void start();

    // Recovers the data key with the recovery key, stores it in the key store
    // and starts again. Off the main thread; `done` runs on the main thread
    // with the core's or the key store's error. The typed text and the key
    // are wiped after use.
    void unlock(const DatabaseLock& lock, std::string recoveryKey,
                std::function<void(std::expected<void, AppError>)> done);
    // Moves the locked data directory aside to "<name> (locked YYYY-MM-DD
    // HHMMSS)" (UTC; an existing sibling is never replaced), makes it again
    // empty and starts again. Off the main thread; `done` as above.
    void startOver(const DatabaseLock& lock, std::function<void(std::expected<void, AppError>)> done);

    // Blocks: at most kOpeningWait for an opening in flight, then for
    // Core::shutdown. True when the core (if any) stopped completely. When
    // not, with `exitIfIncomplete` the process ends at once with status 0.
    bool shutdown(bool exitIfIncomplete);

    const std::shared_ptr<ffi::Core>& core() const { return core_; }
    bool starting() const { return starting_; }
    bool startAgain() const { return startAgain_; }
    bool isShutDown() const { return isShutDown_; }

    std::function<void(std::shared_ptr<ffi::Core>)> onReady;
    std::function<void()> onFailed;
    std::function<void(DatabaseLock)> onLocked;

    // The name of the sibling a start-over moves `directory` to, at `utc`.
    static QString lockedSiblingName(const QString& directory, std::chrono::system_clock::time_point utc);

    struct StartGate;

  private:
    friend struct OpeningTask;

    void finishReady(std::shared_ptr<ffi::Core> core);
    void finishLocked(DatabaseLock lock);
    void finishFailed();

    std::shared_ptr<ffi::Core> core_;
    std::shared_ptr<ffi::CredentialProvider> credentials_;
    std::vector<std::vector<std::uint8_t>> extraRootCertificates_;
    Log log_{"core"};
    std::shared_ptr<DataKeyStore> keys_;
    std::optional<QString> directory_;
    bool starting_ = false;
    bool startAgain_ = false;
    bool isShutDown_ = false;
    std::shared_ptr<StartGate> gate_;
    Functions functions_;
};

// The data directory of this run: created 0700 with its "search.noindex"
// folder (0700, tagged as a cache so backups skip it). Logs "data directory:"
// with the path's source ("XDG_DATA_HOME" or "default"). Any thread.
std::expected<QString, PlatformError> prepareDataDirectory(const Log& log);

}  // namespace fm::ui
