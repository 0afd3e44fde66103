#include "ffi/core.h"

#include <openssl/crypto.h>

#include <thread>
#include <utility>

#include "ffi/call.h"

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

Result<std::shared_ptr<Core>> build_core(CoreConfig config,
                                         std::shared_ptr<CredentialProvider> credentials) {
    auto runtimes = Runtimes::build();
    if (!runtimes) return std::unexpected(to_ffi_error(std::move(runtimes.error())));
    return Core::assemble(std::move(config), std::move(credentials), std::move(*runtimes), nullptr);
}

}  // namespace

Result<std::shared_ptr<Core>> Core::open(CoreConfig config,
                                         std::shared_ptr<CredentialProvider> credentials) {
    if (!credentials) return std::unexpected(argument_error("credentials", "no host object"));
    return call_sync<std::shared_ptr<Core>>([&]() -> Expected<std::shared_ptr<Core>> {
        auto core = build_core(std::move(config), std::move(credentials));
        if (!core) return fail(to_core_error(core.error()));
        return std::move(*core);
    });
}

Result<std::shared_ptr<Core>> Core::open_unlocked(CoreConfig config,
                                                  std::shared_ptr<CredentialProvider> credentials,
                                                  std::vector<std::uint8_t> data_key) {
    WipeOnExit wipe_key{data_key};
    if (!credentials) return std::unexpected(argument_error("credentials", "no host object"));
    if (data_key.size() != kDataKeyBytes) {
        return std::unexpected(
            to_ffi_error(CoreError(ErrorCode::InvalidArgument,
                                   "data key of " + std::to_string(data_key.size()) + " bytes")));
    }
    // The key is installed by the store once the construction opens one.
    return open(std::move(config), std::move(credentials));
}

std::shared_ptr<Core> Core::assemble(CoreConfig config,
                                     std::shared_ptr<CredentialProvider> credentials,
                                     std::shared_ptr<Runtimes> runtimes,
                                     std::shared_ptr<StoreStop> store) {
    return std::shared_ptr<Core>(
        new Core(std::move(config), std::move(credentials), std::move(runtimes), std::move(store)));
}

Core::Core(CoreConfig config, std::shared_ptr<CredentialProvider> credentials,
           std::shared_ptr<Runtimes> runtimes, std::shared_ptr<StoreStop> store)
    : config_(std::move(config)),
      runtimes_(std::move(runtimes)),
      credentials_(std::move(credentials)),
      store_(std::move(store)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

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

}  // namespace fm::ffi
