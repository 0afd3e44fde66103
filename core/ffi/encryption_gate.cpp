#include "ffi/encryption_gate.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "sync/accounts.h"

namespace fm::ffi::encryption {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> wait_for_start(std::shared_ptr<EncryptionState> encryption,
                                     std::shared_ptr<sync::SyncEngineHandle> engine) {
    if (encryption && encryption->started.load()) {
        auto status = encryption->status.subscribe();
        const auto until = std::chrono::steady_clock::now() + kStartGateWait;
        auto ex = co_await asio::this_coro::executor;
        while (status.borrow_and_update()->state == FfiEncryptionState::Starting) {
            asio::steady_timer timer(ex, until);
            auto which = co_await (timer.async_wait(asio::use_awaitable) ||
                                   status.async_changed(asio::use_awaitable));
            if (which.index() == 0) break;                 // 3 s passed
            if (!std::get<1>(which)) break;                // the channel closed
        }
    }
    if (engine) sync::lifecycle::reconcile_accounts(*engine);
}

}  // namespace fm::ffi::encryption
