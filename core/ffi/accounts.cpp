#include "ffi/accounts.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "imap/capabilities.h"
#include "store/accounts.h"
#include "store/views/account_reads.h"

namespace fm::ffi::accounts {
namespace {

using fm::text::iequals;
using fm::text::trim;
using fm::text::unicode_lower;

CoreError account_not_found(std::int64_t id) {
    return CoreError(ErrorCode::NotFound, "account " + std::to_string(id));
}

CoreError no_server_settings(std::int64_t id) {
    return CoreError(ErrorCode::NotFound, "no server settings for account " + std::to_string(id));
}

// Whether the server of this IMAP host files sent mail itself.
bool provider_files_sent(std::string_view imap_host) {
    return imap::profile(imap::session::detect_provider(imap_host, nullptr)).server_saves_sent;
}

// The account's profile, refused in the order every account operation uses.
Expected<store::read::AccountProfile> load_profile(const store::Store& store,
                                                   std::int64_t account_id) {
    auto profile = store::read::account_profile(store, account_id);
    if (!profile) return fail(std::move(profile.error()));
    if (!*profile) return fail(account_not_found(account_id));
    if ((*profile)->account.is_local) return fail(local_account_error());
    if (!(*profile)->servers) return fail(no_server_settings(account_id));
    return std::move(**profile);
}

FfiEndpoint endpoint(const std::string& host, std::uint16_t port, std::uint8_t security) {
    return {host, port, security_from_code(security)};
}

template <typename E>
Result<void> check_case(E value, std::size_t count, std::string_view type_name) {
    const auto n = static_cast<std::size_t>(value);
    if (n < count) return {};
    return std::unexpected(
        argument_error("draft", invalid_enum_value(type_name, static_cast<std::int64_t>(n) + 1)));
}

}  // namespace

std::uint8_t security_code(FfiSecurity security) {
    return security == FfiSecurity::StartTls ? store::kSecurityStartTls : store::kSecurityTls;
}

FfiSecurity security_from_code(std::uint8_t code) {
    return code == store::kSecurityStartTls ? FfiSecurity::StartTls : FfiSecurity::Tls;
}

std::uint8_t auth_code(FfiAuthMethod method) {
    return static_cast<std::uint8_t>(method);
}

FfiAuthMethod auth_from_code(std::uint8_t code) {
    return code < kFfiAuthMethodCount ? static_cast<FfiAuthMethod>(code) : FfiAuthMethod::Password;
}

CoreError local_account_error() {
    return store::invalid_argument_with_reason("settings of the local account", "not_imap");
}

CoreError pending_actions_error(std::uint32_t count) {
    return store::invalid_argument_with_reason("saving would drop pending actions",
                                               "pending_actions")
        .with_param("count", static_cast<std::int64_t>(count));
}

Expected<FfiAccountSettings> load_account_settings(const store::Store& store,
                                                   std::int64_t account_id) {
    auto profile = load_profile(store, account_id);
    if (!profile) return fail(std::move(profile.error()));
    const auto& account = profile->account;
    const auto& servers = *profile->servers;
    FfiAccountSettings out;
    out.id = account_id;
    out.display_name = account.display_name;
    out.address = account.address;
    out.color = account.color;
    out.in_unified = account.in_unified;
    out.offline_window_days = account.offline_window_days;
    out.sender_name = profile->identity ? profile->identity->name : std::string();
    out.imap = endpoint(servers.imap_host, servers.imap_port, servers.imap_security);
    out.smtp = endpoint(servers.smtp_host, servers.smtp_port, servers.smtp_security);
    out.username = servers.username;
    out.auth_method = auth_from_code(servers.auth);
    return out;
}

Expected<ServerSettings> load_server_settings(const store::Store& store, std::int64_t account_id) {
    auto profile = load_profile(store, account_id);
    if (!profile) return fail(std::move(profile.error()));
    return std::move(*profile->servers);
}

ServerSettings merge_server_settings(const ServerSettings& stored, const FfiAccountUpdate& update) {
    ServerSettings merged;
    merged.imap_host = std::string(trim(update.imap.host));
    merged.files_sent = iequals(merged.imap_host, stored.imap_host)
                            ? stored.files_sent
                            : std::optional<bool>(provider_files_sent(merged.imap_host));
    merged.imap_port = update.imap.port;
    merged.imap_security = security_code(update.imap.security);
    merged.smtp_host = std::string(trim(update.smtp.host));
    merged.smtp_port = update.smtp.port;
    merged.smtp_security = security_code(update.smtp.security);
    merged.username = std::string(trim(update.username));
    merged.auth = stored.auth;
    return merged;
}

bool same_server_settings(const ServerSettings& a, const ServerSettings& b) {
    return a.imap_host == b.imap_host && a.imap_port == b.imap_port &&
           a.imap_security == b.imap_security && a.smtp_host == b.smtp_host &&
           a.smtp_port == b.smtp_port && a.smtp_security == b.smtp_security &&
           a.username == b.username && a.auth == b.auth && a.files_sent == b.files_sent;
}

Expected<FfiAccountUpdateImpact> update_impact(const store::Store& store, std::int64_t account_id,
                                               const FfiAccountUpdate& update) {
    auto stored = load_server_settings(store, account_id);
    if (!stored) return fail(std::move(stored.error()));
    const ServerSettings merged = merge_server_settings(*stored, update);
    const bool same = same_server_settings(merged, *stored);
    if (same) return FfiAccountUpdateImpact{};
    const bool identity_changed = !iequals(trim(merged.imap_host), trim(stored->imap_host)) ||
                                  trim(merged.username) != trim(stored->username);
    if (!identity_changed) return FfiAccountUpdateImpact{};
    auto pending = store::read::dropped_group_count(store, account_id);
    if (!pending) return fail(std::move(pending.error()));
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(*pending, UINT32_MAX));
    return FfiAccountUpdateImpact{true, count};
}

Result<void> check_draft(const FfiAccountDraft& draft) {
    for (FfiSecurity s : {draft.imap.security, draft.smtp.security}) {
        if (auto r = check_case(s, kFfiSecurityCount, "FfiSecurity"); !r) return r;
    }
    return check_case(draft.auth_method, kFfiAuthMethodCount, "FfiAuthMethod");
}

Expected<std::int64_t> create_account_job(const store::Store& store, const FfiAccountDraft& draft) {
    const std::string address = unicode_lower(trim(draft.address));
    if (address.find('@') == std::string::npos)
        return fail(CoreError::invalid_argument("address without @"));

    auto accounts = store::read::accounts(store);
    if (!accounts) return fail(std::move(accounts.error()));
    for (const auto& account : *accounts) {
        if (!account.is_local && iequals(account.address, address))
            return fail(CoreError(ErrorCode::AccountExists, "account exists"));
    }

    store::AccountRecord record;
    record.kind = store::kAccountKindServer;
    record.display_name = draft.display_name;
    record.address = address;
    record.sender_name = draft.sender_name;
    record.color = draft.color;
    record.in_unified = draft.in_unified;
    record.offline_window_days = draft.offline_window_days;
    record.auth_kind = auth_code(draft.auth_method);
    auto id = store::wait_reply_blocking(store::submit_add_account(store, std::move(record)));
    if (!id) return fail(std::move(id.error()));

    ServerSettings servers;
    servers.imap_host = draft.imap.host;
    servers.imap_port = draft.imap.port;
    servers.imap_security = security_code(draft.imap.security);
    servers.smtp_host = draft.smtp.host;
    servers.smtp_port = draft.smtp.port;
    servers.smtp_security = security_code(draft.smtp.security);
    servers.username = draft.username;
    servers.auth = auth_code(draft.auth_method);
    servers.files_sent = provider_files_sent(draft.imap.host);
    auto saved =
        store::wait_reply_blocking(store::set_account_servers(store, *id, std::move(servers)));
    if (!saved) return fail(std::move(saved.error()));
    return *id;
}

}  // namespace fm::ffi::accounts
