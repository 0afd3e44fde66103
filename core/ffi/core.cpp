#include "ffi/core.h"

#include "ffi/core_services.h"

#include <openssl/crypto.h>

#include <thread>
#include <utility>

#include "crypto/secure.h"
#include "ffi/accounts.h"
#include "ffi/call.h"
#include "ffi/credentials.h"
#include "ffi/encryption_gate.h"
#include "ffi/open_store.h"
#include "store/data_keys.h"
#include "store/live_reads.h"
#include "store/seal_state.h"
#include "sync/lifecycle.h"

namespace fm::ffi {
namespace {

// Overwrites every byte the buffer owns, spare capacity included, so no copy
// of the key outlives the call in this allocation.
void wipe(std::vector<std::uint8_t>& key) {
    key.resize(key.capacity());
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    key.clear();
}

struct WipeOnExit {
    std::vector<std::uint8_t>& key;
    ~WipeOnExit() { wipe(key); }
};

// A construction that fails must leave no thread behind: until released,
// this stops the runtimes and waits (up to the shutdown deadline) for every
// one of their threads to end.
class RuntimesUnwind {
  public:
    explicit RuntimesUnwind(std::shared_ptr<Runtimes> runtimes) : runtimes_(std::move(runtimes)) {}
    ~RuntimesUnwind() {
        if (!runtimes_) return;
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + Core::kShutdownDeadline;
        runtimes_->close();
        runtimes_->hand_off(deadline);
        while (!runtimes_->all_ended() && Clock::now() < deadline)
            std::this_thread::sleep_for(Core::kShutdownPoll);
    }
    RuntimesUnwind(const RuntimesUnwind&) = delete;
    RuntimesUnwind& operator=(const RuntimesUnwind&) = delete;
    void release() { runtimes_.reset(); }

  private:
    std::shared_ptr<Runtimes> runtimes_;
};

// The engine's tasks run on "utility".
sync::TaskRuntime engine_runtime(const Runtimes& runtimes) {
    const RuntimeHandle& handle = runtimes.handle(RuntimeKind::Utility);
    return sync::TaskRuntime{static_cast<std::uint8_t>(RuntimeKind::Utility), handle.executor(),
                             [handle](asio::awaitable<void> task) {
                                 return handle.spawn(std::move(task));
                             }};
}

// Construction. `data_key` is present for Core::open_unlocked only; a
// failing step answers its error and everything built before is dropped.
Expected<std::shared_ptr<Core>> construct(CoreConfig config,
                                          std::shared_ptr<CredentialProvider> credentials,
                                          std::shared_ptr<const store::DataKey> data_key) {
    auto built = Runtimes::build();
    if (!built) return fail(std::move(built.error()));
    std::shared_ptr<Runtimes> runtimes = std::move(*built);
    RuntimesUnwind unwind(runtimes);

    auto store = store::Store::open(config.data_dir, data_key);
    if (!store) return fail(std::move(store.error()));
    if (data_key) {
        if (auto adopted = store::seal::adopt_key_on_open(*store, data_key); !adopted)
            return fail(std::move(adopted.error()));
    }

    CoreServices services;
    auto source = std::make_shared<HostCredentialSource>(credentials);
    services.sync = sync::lifecycle::new_sync_engine(*store, engine_runtime(*runtimes), source);
    if (!config.data_items.empty()) {
        services.sync =
            sync::lifecycle::set_extra_root_certificates(services.sync, config.data_items);
    }

    services.search = std::make_shared<search::SearchState>(
        std::filesystem::path(config.data_dir) / search::kIndexFolderName);
    {
        auto index_key = store::index_key(*store);
        search::set_index_key(*services.search, index_key);
        if (index_key) fm::crypto::secure_zero(*index_key);
    }

    // The first list that needs the flag snapshot finds it built; nobody
    // waits for this, and a failure only means the list builds it itself.
    runtimes->handle(RuntimeKind::User).spawn_blocking([warm = *store] {
        (void)store::read::flag_snapshot(warm);
    });

    services.store = std::move(*store);
    unwind.release();
    return Core::assemble(std::move(config), std::move(credentials), std::move(runtimes),
                          std::move(services));
}

}  // namespace

Result<std::shared_ptr<Core>> Core::open(CoreConfig config,
                                         std::shared_ptr<CredentialProvider> credentials) {
    if (!credentials) return std::unexpected(argument_error("credentials", "no host object"));
    return call_sync<std::shared_ptr<Core>>([&]() -> Expected<std::shared_ptr<Core>> {
        return construct(std::move(config), std::move(credentials), nullptr);
    });
}

Result<std::shared_ptr<Core>> Core::open_unlocked(CoreConfig config,
                                                  std::shared_ptr<CredentialProvider> credentials,
                                                  std::vector<std::uint8_t> data_key) {
    WipeOnExit wipe_key{data_key};
    if (!credentials) return std::unexpected(argument_error("credentials", "no host object"));
    return call_sync<std::shared_ptr<Core>>([&]() -> Expected<std::shared_ptr<Core>> {
        auto key = store::crypto::data_key_from_slice(data_key);
        if (!key) return fail(std::move(key.error()));
        return construct(std::move(config), std::move(credentials), std::move(*key));
    });
}

std::shared_ptr<Core> Core::assemble(CoreConfig config,
                                     std::shared_ptr<CredentialProvider> credentials,
                                     std::shared_ptr<Runtimes> runtimes,
                                     std::shared_ptr<StoreStop> store) {
    return std::shared_ptr<Core>(new Core(std::move(config), std::move(credentials),
                                          std::move(runtimes), std::move(store), {}));
}

std::shared_ptr<Core> Core::assemble(CoreConfig config,
                                     std::shared_ptr<CredentialProvider> credentials,
                                     std::shared_ptr<Runtimes> runtimes, CoreServices services) {
    std::shared_ptr<StoreStop> stop;
    if (services.store) stop = std::make_shared<OpenStore>(*services.store);
    return std::shared_ptr<Core>(new Core(std::move(config), std::move(credentials),
                                          std::move(runtimes), std::move(stop),
                                          std::move(services)));
}

const std::optional<store::Store>& Core::store() const {
    return services_->store;
}

const std::shared_ptr<sync::SyncEngineHandle>& Core::sync_engine() const {
    return services_->sync;
}

const std::shared_ptr<search::SearchState>& Core::search_state() const {
    return services_->search;
}

Core::Core(CoreConfig config, std::shared_ptr<CredentialProvider> credentials,
           std::shared_ptr<Runtimes> runtimes, std::shared_ptr<StoreStop> store,
           CoreServices services)
    : config_(std::move(config)),
      runtimes_(std::move(runtimes)),
      credentials_(std::move(credentials)),
      store_(std::move(store)),
      services_(std::make_unique<const CoreServices>(std::move(services))),
      import_running_(std::make_shared<std::atomic<bool>>(false)),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      encryption_(std::make_shared<EncryptionState>()),
      storage_cleanup_(std::make_shared<StorageCleanupState>()) {}

Core::~Core() {
    // Tasks may keep the runtimes referenced; without an owner they would run
    // on unseen. Stopping them here lets their threads end and free them.
    runtimes_->close();
    runtimes_->release();
}

CoreVersion Core::version() {
    return {"0.1.0", std::nullopt};
}

void Core::begin_shutdown() {
    stop_->exchange(true);
}

bool Core::shutdown() {
    return shutdown_within(kShutdownDeadline);
}

bool Core::shutdown_within(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;

    stop_->exchange(true);
    runtimes_->close();
    runtimes_->hand_off(deadline);

    if (store_) {
        store_->raise_closing();
        store_->stop_contacts_worker();
        store_->close_readers();
        store_->interrupt_readers();
        store_->stop_writer();
    }

    for (;;) {
        if (store_) store_->interrupt_readers();
        const bool store_ended =
            !store_ || (store_->writer_ended() && store_->contacts_worker_ended());
        if (store_ended && runtimes_->all_ended()) {
            if (store_) store_->join_threads();
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kShutdownPoll);
    }
}

namespace {

CoreError no_store_error() {
    return CoreError::internal("no store is open");
}

// Runs `step(store)` as one blocking step on the "user" pool.
template <typename T, typename Step>
CallHandle on_store(const std::shared_ptr<Runtimes>& runtimes,
                    const std::optional<store::Store>& store, Step step, Completion<T> done) {
    return call_blocking<T>(
        runtimes, RuntimeKind::User,
        [store, step = std::move(step)]() -> Expected<T> {
            if (!store) return fail(no_store_error());
            return step(*store);
        },
        std::move(done));
}

}  // namespace

CallHandle Core::account_settings(std::int64_t account_id, Completion<FfiAccountSettings> done) {
    return on_store<FfiAccountSettings>(
        runtimes_, services_->store,
        [account_id](const store::Store& s) { return accounts::load_account_settings(s, account_id); },
        std::move(done));
}

CallHandle Core::account_update_impact(std::int64_t account_id, FfiAccountUpdate update,
                                       Completion<FfiAccountUpdateImpact> done) {
    return on_store<FfiAccountUpdateImpact>(
        runtimes_, services_->store,
        [account_id, update = std::move(update)](const store::Store& s) {
            return accounts::update_impact(s, account_id, update);
        },
        std::move(done));
}

CallHandle Core::create_account(FfiAccountDraft draft, Completion<std::int64_t> done) {
    if (auto lifted = accounts::check_draft(draft); !lifted) {
        done(std::unexpected(std::move(lifted.error())));
        return {};
    }
    return on_store<std::int64_t>(
        runtimes_, services_->store,
        [draft = std::move(draft)](const store::Store& s) {
            return accounts::create_account_job(s, draft);
        },
        std::move(done));
}

void Core::start_workers() {
    if (stopping() || !services_->sync) return;
    runtimes_->handle(RuntimeKind::Utility)
        .spawn(encryption::wait_for_start(encryption_, services_->sync));
    ensure_view_refresh();
}

CallHandle Core::verify_credentials(std::int64_t account_id, Completion<bool> done) {
    auto body = [provider = credentials_, account_id] {
        return accounts::verify_credentials_job(provider, account_id);
    };
    // The host's own error reaches the caller as the host made it; only the
    // wrapper's and the wait's failures are lowered here.
    return runtimes_->run<Result<bool>>(
        RuntimeKind::Utility, std::move(body),
        [done = std::move(done)](Expected<Result<bool>> r) mutable {
            if (!r) {
                done(std::unexpected(to_ffi_error(r.error())));
                return;
            }
            done(std::move(*r));
        });
}

}  // namespace fm::ffi
