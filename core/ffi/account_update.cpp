#include "ffi/account_update.h"

#include <algorithm>
#include <optional>

#include "ffi/accounts.h"
#include "ffi/credentials.h"
#include "imap/mailbox_commands.h"
#include "store/accounts.h"
#include "store/server_settings.h"
#include "sync/connect.h"
#include "sync/lib.h"
#include "sync/lifecycle_stop.h"
#include "sync/runner.h"
#include "sync/state_report.h"
#include "sync/task_handle.h"
#include "base/text.h"

namespace fm::ffi::accounts {
namespace {

// Signs in to the IMAP server of `servers` and logs out: with `secret` when
// one is given, else with the account's stored credentials.
asio::awaitable<Expected<void>> check_incoming(std::shared_ptr<sync::SyncRegistry> registry,
                                               std::int64_t account_id,
                                               store::AccountServers servers,
                                               std::optional<sync::Secret> secret) {
    sync::RunResult<imap::session::Connection> session = std::unexpected(
        sync::RunError(CoreError::internal("no sign-in made")));
    if (secret) {
        const auto settings = sync::lib::settings_snapshot(*registry);
        auto config = sync::connect::imap_settings(servers, sync::lib::extra_roots(*registry),
                                                   settings.imap_time_limit);
        session = co_await sync::connect::connect_with_secret(
            co_await asio::this_coro::executor, std::move(servers), std::move(config),
            std::move(secret->value));
    } else {
        session = co_await sync::account::connect_account(registry, std::move(servers), account_id);
    }
    if (!session) co_return std::unexpected(sync::to_core_error(session.error()));
    (void)co_await imap::session::logout(*session);
    co_return Expected<void>();
}

}  // namespace

UpdateReach update_reach(const store::AccountServers& stored, const store::AccountServers& merged,
                         bool new_password) {
    UpdateReach r;
    r.changed = !same_server_settings(stored, merged);
    const bool login = merged.username != stored.username || new_password;
    r.incoming = login || merged.imap_host != stored.imap_host ||
                 merged.imap_port != stored.imap_port ||
                 merged.imap_security != stored.imap_security;
    r.outgoing = login || merged.smtp_host != stored.smtp_host ||
                 merged.smtp_port != stored.smtp_port ||
                 merged.smtp_security != stored.smtp_security;
    return r;
}

asio::awaitable<Expected<void>> apply_account_update(std::shared_ptr<sync::SyncEngineHandle> engine,
                                                     std::int64_t account_id,
                                                     FfiAccountUpdate update,
                                                     std::shared_ptr<CandidatePassword> new_password,
                                                     std::uint32_t discard_limit) {
    const auto& registry = engine->shared_registry();
    const store::Store& store = registry->store;

    auto stored = load_server_settings(store, account_id);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (fm::text::trim(update.display_name).empty())
        co_return std::unexpected(store::invalid_argument_with_reason("empty account name", "name"));
    if (new_password && stored->auth != auth_code(FfiAuthMethod::Password))
        co_return std::unexpected(
            store::invalid_argument_with_reason("password for an OAuth account", "not_password"));

    const store::AccountServers merged = merge_server_settings(*stored, update);
    const UpdateReach reach = update_reach(*stored, merged, new_password != nullptr);
    if (reach.changed) {
        if (auto valid = store::validate_server_settings(merged); !valid)
            co_return std::unexpected(std::move(valid.error()));
        if (store::address_differs(*stored, merged)) {
            auto pending = store::read::dropped_group_count(store, account_id);
            if (!pending) co_return std::unexpected(std::move(pending.error()));
            if (*pending > discard_limit)
                co_return std::unexpected(pending_actions_error(
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(*pending, UINT32_MAX))));
        }
    }

    // The sign-in check. The outgoing server's check joins with sending;
    // until then an outgoing-only change is saved unchecked.
    if (reach.incoming) {
        std::optional<sync::Secret> secret;
        if (new_password) {
            auto text = co_await candidate_text(new_password);
            if (!text) co_return std::unexpected(std::move(text.error()));
            secret.emplace(std::move(*text));
        }
        auto result = std::make_shared<std::optional<Expected<void>>>();
        auto check = [](std::shared_ptr<sync::SyncRegistry> registry, std::int64_t account_id,
                        store::AccountServers servers, std::optional<sync::Secret> secret,
                        std::shared_ptr<std::optional<Expected<void>>> out) -> asio::awaitable<void> {
            out->emplace(co_await check_incoming(std::move(registry), account_id, std::move(servers),
                                                 std::move(secret)));
        };
        auto join = sync::spawn_task(registry->runtime.executor,
                                     check(registry, account_id, merged, std::move(secret), result));
        co_await join.join();
        if (!*result)
            co_return std::unexpected(CoreError::internal("account check task ended early"));
        if (!**result) co_return std::move(**result);
    }

    std::optional<sync::GateGuard> pause;
    if (reach.incoming) {
        auto guard = co_await sync::lib::pause_account(registry, account_id);
        if (!guard) co_return std::unexpected(std::move(guard.error()));
        pause.emplace(std::move(*guard));
    }

    store::AccountSettingsUpdate save;
    save.display_name = update.display_name;
    save.sender_name = update.sender_name;
    save.color = update.color;
    save.in_unified = update.in_unified;
    save.offline_window_days = update.offline_window_days;
    if (reach.changed) save.servers = merged;
    auto saved = co_await sync::account::await_reply(
        store::update_account_settings(store, account_id, std::move(save), discard_limit));

    Expected<void> committed;
    if (saved && new_password) committed = co_await commit_candidate(new_password);

    pause.reset();  // the last hold reopens the gate and restarts the sync
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return committed;
}

}  // namespace fm::ffi::accounts
