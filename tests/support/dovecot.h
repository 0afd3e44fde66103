// A private Dovecot IMAP server for integration tests, on 127.0.0.1 only.
//
// Each Dovecot owns a TempDir holding its whole configuration: dovecot.conf,
// a passwd-file of users, a self-signed P-256 certificate (SAN localhost and
// 127.0.0.1), the HS256 key for local OAuth2 token validation, the users'
// maildirs, its run and state directories and dovecot.log. The server offers a
// plain listener (login allowed, since Dovecot treats 127.0.0.1 as secure) and
// an implicit-TLS one, each on a free port, with IDLE, CONDSTORE/QRESYNC,
// MOVE, UIDPLUS, COMPRESS=DEFLATE and the special-use folders Drafts, Sent,
// Trash, Junk and Archive.
//
// The constructor returns once both ports accept connections (or throws with
// the tail of the log); the destructor stops the server with SIGTERM, then
// SIGKILL after a grace period, and reaps it. The child gets PR_SET_PDEATHSIG,
// so a test binary that crashes doesn't leave a server behind. Instances run
// side by side: each has its own directory, ports and instance_name.
//
// Dovecot holds the next login from 127.0.0.1 for about 4 s after a failed
// one. Tests of refused logins should use an instance of their own.
//
// Not thread-safe; use an instance from one thread. Failures throw
// std::runtime_error (this is test scaffolding, not product code).
#pragma once

#include "support/temp_dir.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fm::testing {

struct DovecotUser {
    std::string name;
    std::string password;
};

struct DovecotOptions {
    std::vector<DovecotUser> users{{"alice@example.test", "secret-pw"}};
    // When set, replaces the capability list Dovecot announces (to fake a
    // server without SASL-IR, COMPRESS or CONDSTORE).
    std::string imap_capability;
    // Lines appended verbatim to dovecot.conf.
    std::vector<std::string> extra_config;
    // The raw HS256 secret OAuth2 tokens are signed with.
    std::string oauth2_secret = "feldmirran-test-oauth2-secret-0123456789";
    // The inbox namespace's prefix and hierarchy separator. The default is a
    // flat layout ("INBOX", "Sent", "Work/Sub"); "INBOX." with '.' gives a
    // server whose folders all live below the inbox ("INBOX.Sent",
    // "INBOX.Work.Sub"), as Courier and many hosted servers have it. The
    // special-use folders are then named below the prefix too.
    std::string namespace_prefix = {};
    char separator = '/';
};

class Dovecot {
  public:
    static constexpr std::string_view kUser = "alice@example.test";
    static constexpr std::string_view kPassword = "secret-pw";

    explicit Dovecot(DovecotOptions options = {});
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    std::uint16_t imap_port() const { return imap_port_; }
    std::uint16_t imaps_port() const { return imaps_port_; }
    // The server's certificate; TLS clients trust exactly this file.
    const std::filesystem::path& cert_pem() const { return cert_pem_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    pid_t pid() const { return pid_; }

    // Adds a user (or changes a password); Dovecot rereads the passwd-file
    // on its next lookup.
    void add_user(const DovecotUser& user);

    // Appends one message with IMAP APPEND over the plain listener, as the
    // given user (alice by default). `flags` is the flag list without
    // parentheses, e.g. "\\Seen \\Flagged". Returns the new message's UID.
    std::uint32_t append(std::string_view mailbox, std::string_view rfc822,
                         std::string_view flags = {}, const DovecotUser& as = default_user());

    // An HS256 JWT with sub, iat, nbf and exp that this server accepts for
    // XOAUTH2 and OAUTHBEARER (while unexpired). A negative lifetime makes an
    // already expired token.
    std::string mint_token(std::string_view subject,
                           std::chrono::seconds lifetime = std::chrono::hours(1)) const;
    // The same, signed with another secret: a token the server refuses.
    static std::string mint_token_with_secret(std::string_view secret, std::string_view subject,
                                              std::chrono::seconds lifetime);
    // The base64 XOAUTH2 initial client response for `user` and `token`.
    static std::string xoauth2_initial_response(std::string_view user, std::string_view token);

    // The last `lines` lines of dovecot.log, for failure messages.
    std::string log_tail(std::size_t lines = 40) const;

    static DovecotUser default_user() { return {std::string(kUser), std::string(kPassword)}; }

  private:
    void write_config();
    void write_passwd();
    bool try_start(std::string& why);
    void stop();

    DovecotOptions options_;
    TempDir dir_;
    std::filesystem::path cert_pem_;
    std::string instance_name_;
    std::uint16_t imap_port_ = 0;
    std::uint16_t imaps_port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace fm::testing
