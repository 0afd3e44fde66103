#include "sync/connect.h"

#include "imap/auth.h"
#include "imap/mailbox.h"
#include "store/views/account_reads.h"

namespace fm::sync::connect {

bool uses_oauth(const store::AccountServers& servers) {
    return servers.auth != 0;
}

std::vector<std::string> login_names(const store::AccountServers& servers) {
    if (servers.username.empty()) return {};
    if (uses_oauth(servers)) return {servers.username};
    const auto& profile = imap::session::provider_for_host(servers.imap_host, nullptr);
    return imap::session::login_candidates(profile, servers.username);
}

imap::session::ServerConfig imap_settings(const store::AccountServers& servers,
                                          std::vector<std::vector<std::uint8_t>> extra_roots,
                                          std::chrono::nanoseconds io_timeout) {
    imap::session::ServerConfig config;
    config.host = servers.imap_host;
    config.extra_roots = std::move(extra_roots);
    config.connect_timeout = kConnectTimeout;
    config.io_timeout = io_timeout;
    config.idle_timeout = kIdleTimeout;
    config.frame_cap = kFrameCap;
    config.response_budget = kResponseBudget;
    config.port = servers.imap_port;
    config.security = servers.imap_security == store::kSecurityStartTls
                          ? imap::session::Security::StartTls
                          : imap::session::Security::Tls;
    return config;
}

asio::awaitable<RunResult<imap::session::Connection>> connect_with_secret(
    asio::any_io_executor executor, store::AccountServers servers,
    imap::session::ServerConfig config, std::string secret) {
    struct WipeOnExit {
        std::string& s;
        ~WipeOnExit() { imap::auth::wipe_text(s); }
    } wipe_on_exit{secret};
    const auto names = login_names(servers);
    if (names.empty()) co_return std::unexpected(RunError(CoreError(ErrorCode::InvalidArgument, "no user name")));
    std::optional<imap::Error> last_refusal;
    for (const auto& name : names) {
        imap::session::Credentials credentials;
        if (uses_oauth(servers))
            credentials = imap::auth::OAuthCredential{name, secret};
        else
            credentials = imap::auth::PasswordCredential{name, secret};
        auto c = co_await imap::session::connect(executor, config, std::move(credentials),
                                                 imap::session::client_id_params());
        if (c) co_return std::move(*c);
        if (imap::session::error_code(c.error()) != 101)
            co_return std::unexpected(RunError(std::move(c.error())));
        last_refusal = std::move(c.error());
    }
    co_return std::unexpected(RunError(std::move(*last_refusal)));
}

}  // namespace fm::sync::connect
