#include "sync/connect.h"

#include <gtest/gtest.h>

#include "store/views/account_reads.h"

namespace fm::sync::connect {
namespace {

store::AccountServers servers(std::string host, std::string user, std::uint8_t auth = 0) {
    store::AccountServers s;
    s.imap_host = std::move(host);
    s.imap_port = 993;
    s.username = std::move(user);
    s.auth = auth;
    return s;
}

TEST(LoginNames, ProviderDomainsOnlyForPasswords) {
    struct Row {
        const char* host;
        const char* user;
        std::uint8_t auth;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"imap.mail.me.com", "jane@ICLOUD.COM", 0, {"jane", "jane@ICLOUD.COM"}},
        {"imap.mail.me.com", "jane@me.com", 0, {"jane", "jane@me.com"}},
        {"imap.mail.me.com", "a@b@mac.com", 0, {"a@b", "a@b@mac.com"}},
        {"imap.mail.me.com", "jane@example.com", 0, {"jane@example.com"}},
        {"imap.mail.me.com", "jane", 0, {"jane"}},
        {"imap.mail.me.com", "jane@icloud.com", 1, {"jane@icloud.com"}},
        {"imap.example.com", "jane@icloud.com", 0, {"jane@icloud.com"}},
        {"imap.gmail.com", "jane@gmail.com", 0, {"jane@gmail.com"}},
        {"imap.example.com", "", 0, {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(login_names(servers(r.host, r.user, r.auth)), r.names) << r.host << " " << r.user;
}

TEST(ImapSettings, FixedLimitsAndTheGivenTimeout) {
    auto s = servers("mail.example.test", "u");
    s.imap_port = 143;
    s.imap_security = store::kSecurityStartTls;
    std::vector<std::vector<std::uint8_t>> roots = {{1, 2, 3}};
    auto c = imap_settings(s, roots, std::chrono::seconds(60));
    EXPECT_EQ(c.host, "mail.example.test");
    EXPECT_EQ(c.extra_roots, roots);
    EXPECT_EQ(c.connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(c.io_timeout, std::chrono::seconds(60));
    EXPECT_EQ(c.idle_timeout, std::chrono::seconds(540));
    EXPECT_EQ(c.frame_cap, 67108864u);
    EXPECT_EQ(c.response_budget, 1073741824u);
    EXPECT_EQ(c.port, 143);
    EXPECT_EQ(c.security, imap::session::Security::StartTls);
    s.imap_security = 7;  // anything else is TLS
    EXPECT_EQ(imap_settings(s, {}, std::chrono::seconds(1)).security, imap::session::Security::Tls);
}

}  // namespace
}  // namespace fm::sync::connect
