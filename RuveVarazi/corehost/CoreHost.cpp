// First: see the note in CoreHost.h.
#include "ffi/core.h"

#include "corehost/CoreHost.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <thread>

#include "kit/StartupProgress.h"
#include "platform/DataDirectory.h"

namespace fm::ui {

// ---- the start gate ----

enum class StartOutcome { proceed, stopped, abandoned };

struct CoreHost::StartGate {
    std::mutex mutex;
    std::condition_variable condition;
    std::int64_t lastId = 0;               // guarded by mutex
    std::optional<std::int64_t> opening;   // guarded by mutex
    bool stopped = false;                  // guarded by mutex
    bool abandoned = false;                // guarded by mutex
    std::shared_ptr<ffi::Core> core;       // guarded by mutex

    // With the lock held.
    StartOutcome finish(std::int64_t id, std::shared_ptr<ffi::Core> opened) {
        if (opening == id) opening.reset();
        StartOutcome outcome = StartOutcome::proceed;
        if (abandoned) {
            outcome = StartOutcome::abandoned;
        } else {
            core = std::move(opened);
            outcome = stopped ? StartOutcome::stopped : StartOutcome::proceed;
        }
        condition.notify_all();
        return outcome;
    }

    void clearOpening(std::int64_t id) {
        std::lock_guard lock(mutex);
        if (opening == id) {
            opening.reset();
            condition.notify_all();
        }
    }

    bool isStopped() {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

namespace {

constexpr const char* kSearchFolder = "search.noindex";
constexpr const char* kCacheTagName = "CACHEDIR.TAG";
constexpr const char* kCacheTag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Feldmirran.\n"
    "# The search index in this folder is rebuilt from the mail store when missing.\n"
    "# For information about cache directory tags, see https://bford.info/cachedir/\n";

PlatformError posixError(int err, const std::string& what) {
    return PlatformError{"posix", err, what + ": " + std::strerror(err)};
}

void wipe(std::vector<std::uint8_t>& bytes) {
    bytes.resize(bytes.capacity());
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

void wipe(std::string& text) {
    text.resize(text.capacity());
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// mkdir -p with mode 0700 for every folder it creates.
std::expected<void, PlatformError> makeDirectories(const std::string& path) {
    if (path.empty()) return std::unexpected(posixError(ENOENT, "data directory"));
    std::string partial;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t next = path.find('/', pos);
        partial = path.substr(0, next == std::string::npos ? path.size() : next);
        pos = next == std::string::npos ? path.size() + 1 : next + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(posixError(errno, partial));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(posixError(errno, path));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(posixError(ENOTDIR, path));
    return {};
}

void writeCacheTag(const std::string& folder) {
    const std::string path = folder + "/" + kCacheTagName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;  // present already, or not writable: backups then keep the index
    const std::size_t length = std::strlen(kCacheTag);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, kCacheTag + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

ffi::FfiError unavailable(std::string detail) {
    auto e = errorForCode(ErrorCode::Internal);
    e.detail = std::move(detail);
    return e;
}

ErrorLogParts logParts(const AppError& error) {
    if (const auto* core = std::get_if<ffi::FfiError>(&error)) return errorLogParts(*core);
    if (const auto* platform = std::get_if<PlatformError>(&error)) return errorLogParts(*platform);
    return ErrorLogParts{"compose.draft_changed", "DraftChangedError"};
}

// Runs `fn` on the host's thread unless the host is gone by then.
void postToHost(const QPointer<CoreHost>& host, std::function<void(CoreHost&)> fn) {
    CoreHost* target = host.data();
    if (!target) return;
    QMetaObject::invokeMethod(
        target,
        [host, fn = std::move(fn)] {
            if (host) fn(*host);
        },
        Qt::QueuedConnection);
}

// Clears the gate's opening when the last copy goes: after the main-thread
// step ran, or when that step was dropped because the host was gone.
struct OpeningClearer {
    std::shared_ptr<CoreHost::StartGate> gate;
    std::int64_t id;
    ~OpeningClearer() { gate->clearOpening(id); }
};

}  // namespace

// ---- small host objects ----

ffi::DataKeyLookup EmptyDataKeyStore::read(const std::string&) { return {ffi::DataKeyLookup::NotFound{}}; }

std::expected<void, PlatformError> EmptyDataKeyStore::store(const std::string&, std::span<const std::uint8_t>) {
    return std::unexpected(PlatformError{"feldmirran.keys", -1, "no key store for the data key"});
}

namespace {

ffi::FfiError noCredentials() {
    auto e = errorForCode(ErrorCode::CredentialsUnavailable);
    e.detail = "no credential store";
    return e;
}

}  // namespace

ffi::HostCancelToken UnavailableCredentials::access_token(std::int64_t, ffi::Completion<ffi::Token> done) {
    done(std::unexpected(noCredentials()));
    return {};
}

ffi::HostCancelToken UnavailableCredentials::oauth_token(std::int64_t, bool, ffi::Completion<ffi::Token> done) {
    done(std::unexpected(noCredentials()));
    return {};
}

ffi::HostCancelToken UnavailableCredentials::password(std::int64_t, ffi::Completion<ffi::Secret> done) {
    done(std::unexpected(noCredentials()));
    return {};
}

CoreHost::Functions CoreHost::Functions::real() {
    Functions f;
    f.probe = [](const std::string& directory) { return ffi::probe_store(directory); };
    f.open = [](ffi::CoreConfig config, std::shared_ptr<ffi::CredentialProvider> credentials) {
        return ffi::Core::open(std::move(config), std::move(credentials));
    };
    f.openUnlocked = [](ffi::CoreConfig config, std::shared_ptr<ffi::CredentialProvider> credentials,
                        std::vector<std::uint8_t> key) {
        return ffi::Core::open_unlocked(std::move(config), std::move(credentials), std::move(key));
    };
    f.recover = [](const std::string&, const std::string&) -> ffi::Result<std::vector<std::uint8_t>> {
        return std::unexpected(unavailable("data key recovery is not available"));
    };
    return f;
}

// ---- data directory ----

std::expected<QString, PlatformError> prepareDataDirectory(const Log& log) {
    const QString directory = DataDirectory::data();
    log.notice("data directory: %{public}s %{private}s", DataDirectory::dataSource(), "");
    const std::string path = directory.toStdString();
    if (auto made = makeDirectories(path); !made) return std::unexpected(made.error());
    const std::string search = path + "/" + kSearchFolder;
    if (auto made = makeDirectories(search); !made) return std::unexpected(made.error());
    writeCacheTag(search);
    return directory;
}

// ---- the opening ----

struct OpeningTask {
    std::shared_ptr<CoreHost::StartGate> gate;
    std::int64_t id = 0;
    std::optional<QString> directory;
    std::vector<std::vector<std::uint8_t>> extraRootCertificates;
    std::shared_ptr<DataKeyStore> keys;
    QPointer<CoreHost> host;
    std::shared_ptr<ffi::CredentialProvider> credentials;
    Clock::Duration t0{};
    Log log{"core"};
    CoreHost::Functions functions;

    void fail(const AppError& error) {
        const auto parts = logParts(error);
        log.error("core start failed: %{public}s %{private}s", parts.publicPart, parts.privatePart);
        auto clearer = std::make_shared<OpeningClearer>(OpeningClearer{gate, id});
        postToHost(host, [clearer](CoreHost& h) { h.finishFailed(); });
    }

    void run() {
        // A thread of its own at normal priority, whatever its creator had.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 0);
        Clock& clock = Clock::shared();

        const Clock::Duration t1 = clock.now();
        // A fixed directory is used as given.
        auto prepared = directory ? std::expected<QString, PlatformError>(*directory) : prepareDataDirectory(log);
        StartupProgress::logPhase("data dir", t1, "", clock);
        if (!prepared) return fail(prepared.error());
        const QString dir = *prepared;

        StartupProgress::shared().setPhase(StartupProgress::Phase::loading);

        auto probe = functions.probe(dir.toStdString());
        if (!probe) return fail(probe.error());

        ffi::CoreConfig config{dir.toStdString(), extraRootCertificates};
        std::shared_ptr<ffi::Core> core;
        if (*probe) {
            ffi::DataKeyLookup lookup = keys->read((*probe)->key_id);
            auto* found = std::get_if<ffi::DataKeyLookup::Found>(&lookup.result);
            if (!found) {
                DatabaseLock lock{**probe, dir, std::move(lookup)};
                auto clearer = std::make_shared<OpeningClearer>(OpeningClearer{gate, id});
                postToHost(host, [clearer, lock](CoreHost& h) { h.finishLocked(lock); });
                return;
            }
            if (gate->isStopped()) {
                wipe(found->key);
                gate->clearOpening(id);
                return;
            }
            const Clock::Duration t2 = clock.now();
            auto opened = functions.openUnlocked(std::move(config), credentials, std::move(found->key));
            wipe(found->key);
            StartupProgress::logPhase("core open (unlocked)", t2, "", clock);
            if (!opened) return fail(opened.error());
            core = std::move(*opened);
        } else {
            if (gate->isStopped()) {
                gate->clearOpening(id);
                return;
            }
            const Clock::Duration t2 = clock.now();
            auto opened = functions.open(std::move(config), credentials);
            StartupProgress::logPhase("core open", t2, "", clock);
            if (!opened) return fail(opened.error());
            core = std::move(*opened);
        }

        StartupProgress::logPhase("start until core ready", t0, "", clock);

        StartOutcome outcome;
        {
            std::lock_guard lock(gate->mutex);
            outcome = gate->finish(id, core);
        }
        switch (outcome) {
            case StartOutcome::abandoned:
                // The shutdown gave up waiting: nobody else will stop this core.
                core->shutdown();
                core.reset();
                gate->clearOpening(id);
                break;
            case StartOutcome::stopped:
                core.reset();  // the gate keeps it for the shutdown
                gate->clearOpening(id);
                break;
            case StartOutcome::proceed:
                postToHost(host, [core](CoreHost& h) { h.finishReady(core); });
                core.reset();
                gate->clearOpening(id);
                break;
        }
    }
};

// ---- the host ----

CoreHost::CoreHost(std::shared_ptr<DataKeyStore> keys, std::optional<QString> directory,
                   std::shared_ptr<ffi::CredentialProvider> credentials, Functions functions, QObject* parent)
    : QObject(parent),
      credentials_(std::move(credentials)),
      keys_(std::move(keys)),
      directory_(std::move(directory)),
      gate_(std::make_shared<StartGate>()),
      functions_(std::move(functions)) {}

CoreHost::~CoreHost() = default;

void CoreHost::start() {
    if (isShutDown_ || core_) return;
    if (starting_) {
        startAgain_ = true;
        return;
    }
    starting_ = true;
    const Clock::Duration t0 = Clock::shared().now();
    std::int64_t id = 0;
    {
        std::lock_guard lock(gate_->mutex);
        if (gate_->stopped) {
            starting_ = false;
            return;
        }
        if (gate_->lastId == std::numeric_limits<std::int64_t>::max()) std::abort();
        id = ++gate_->lastId;
        gate_->opening = id;
        gate_->condition.notify_all();
    }
    OpeningTask task{gate_, id, directory_, extraRootCertificates_, keys_, QPointer<CoreHost>(this),
                     credentials_, t0, Log("core"), functions_};
    std::thread([task = std::move(task)]() mutable { task.run(); }).detach();
}

void CoreHost::finishReady(std::shared_ptr<ffi::Core> core) {
    if (isShutDown_) return;
    starting_ = false;
    startAgain_ = false;
    core_ = core;
    if (onReady) onReady(std::move(core));
}

void CoreHost::finishLocked(DatabaseLock lock) {
    starting_ = false;
    if (startAgain_) {
        startAgain_ = false;
        start();
        return;
    }
    if (onLocked) onLocked(std::move(lock));
}

void CoreHost::finishFailed() {
    starting_ = false;
    if (onFailed) onFailed();
}

void CoreHost::unlock(const DatabaseLock& lock, std::string recoveryKey,
                      std::function<void(std::expected<void, AppError>)> done) {
    QPointer<CoreHost> host(this);
    std::thread([host, lock, recoveryKey = std::move(recoveryKey), keys = keys_, recover = functions_.recover,
                 done = std::move(done)]() mutable {
        std::expected<void, AppError> result;
        auto key = recover(lock.directory.toStdString(), recoveryKey);
        wipe(recoveryKey);
        if (!key) {
            result = std::unexpected(AppError(key.error()));
        } else {
            auto stored = keys->store(lock.info.key_id, *key);
            wipe(*key);
            if (!stored) result = std::unexpected(AppError(stored.error()));
        }
        postToHost(host, [result, done = std::move(done)](CoreHost& h) {
            if (result) h.start();
            if (done) done(result);
        });
    }).detach();
}

QString CoreHost::lockedSiblingName(const QString& directory, std::chrono::system_clock::time_point utc) {
    const std::time_t t = std::chrono::system_clock::to_time_t(utc);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%S", &tm);
    return QFileInfo(QDir::cleanPath(directory)).fileName() + " (locked " + QString::fromLatin1(stamp) + ")";
}

void CoreHost::startOver(const DatabaseLock& lock, std::function<void(std::expected<void, AppError>)> done) {
    QPointer<CoreHost> host(this);
    std::thread([host, directory = lock.directory, done = std::move(done)]() mutable {
        std::expected<void, AppError> result;
        const QString clean = QDir::cleanPath(directory);
        const QString sibling = QFileInfo(clean).dir().filePath(lockedSiblingName(clean, std::chrono::system_clock::now()));
        const std::string from = clean.toStdString();
        const std::string to = sibling.toStdString();
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            result = std::unexpected(AppError(posixError(errno, "moving the data directory aside")));
        } else if (auto made = makeDirectories(from); !made) {
            result = std::unexpected(AppError(made.error()));
        }
        postToHost(host, [result, done = std::move(done)](CoreHost& h) {
            if (result) h.start();
            if (done) done(result);
        });
    }).detach();
}

bool CoreHost::shutdown(bool exitIfIncomplete) {
    isShutDown_ = true;
    std::shared_ptr<ffi::Core> core;
    bool inFlight = false;
    {
        std::unique_lock lock(gate_->mutex);
        gate_->stopped = true;
        const auto deadline = std::chrono::steady_clock::now() + kOpeningWait;
        while (gate_->opening) {
            if (gate_->condition.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        inFlight = gate_->opening.has_value();
        if (inFlight) gate_->abandoned = true;
        core = std::move(gate_->core);
    }
    bool complete = !inFlight;
    if (core) complete = core->shutdown() && complete;
    if (complete) return true;
    if (exitIfIncomplete) {
        log_.fault("core shutdown incomplete, ending the process");
        std::fflush(stderr);
        std::_Exit(0);
    }
    log_.error("core shutdown incomplete: a core thread was still running");
    return false;
}

}  // namespace fm::ui
