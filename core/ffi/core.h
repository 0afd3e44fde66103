// The core object: the one object through which the interface layer reaches
// the core library. It owns the three task runtimes and, once the store is
// open, the store; it shuts down within a fixed deadline.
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

#include "ffi/ffi_error.h"
#include "ffi/host.h"
#include "ffi/runtimes.h"
#include "ffi/store_stop.h"

namespace fm::ffi {

struct CoreConfig {
    std::string data_dir;
    // Extra root certificates that the core's TLS connections trust besides
    // the system's (DER or PEM); may be empty.
    std::vector<std::vector<std::uint8_t>> data_items;
};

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
    static Result<std::shared_ptr<Core>> open(CoreConfig config,
                                              std::shared_ptr<CredentialProvider> credentials);
    // The same with the data key the user unlocked with the recovery key. A
    // key that is not 32 bytes answers invalid_argument "data key of {n}
    // bytes" before anything is built. The key buffer is overwritten with
    // zeros before the call returns, whatever the outcome.
    static Result<std::shared_ptr<Core>> open_unlocked(
        CoreConfig config, std::shared_ptr<CredentialProvider> credentials,
        std::vector<std::uint8_t> data_key);

    // Assembles a core over parts already built; `store` may be null while no
    // store is open. The constructors above end here.
    static std::shared_ptr<Core> assemble(CoreConfig config,
                                          std::shared_ptr<CredentialProvider> credentials,
                                          std::shared_ptr<Runtimes> runtimes,
                                          std::shared_ptr<StoreStop> store);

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

    const std::shared_ptr<Runtimes>& runtimes() const { return runtimes_; }
    const std::shared_ptr<CredentialProvider>& credentials() const { return credentials_; }
    // The core stop flag, shared with the tasks that watch it.
    const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }
    bool stopping() const { return stop_->load(); }

  private:
    Core(CoreConfig config, std::shared_ptr<CredentialProvider> credentials,
         std::shared_ptr<Runtimes> runtimes, std::shared_ptr<StoreStop> store);

    // Fields in the order they are released.
    const CoreConfig config_;
    const std::shared_ptr<Runtimes> runtimes_;
    const std::shared_ptr<CredentialProvider> credentials_;
    const std::shared_ptr<StoreStop> store_;  // null while no store is open
    const std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace fm::ffi
