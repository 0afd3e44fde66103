// A scripted IMAP server on 127.0.0.1 for the cases Dovecot cannot play: a
// Gmail-like server (X-GM-EXT-1, labels listed as folders) and servers that
// break the rules (no greeting, NAMESPACE refused or dropped, STATUS refused
// for one folder, odd LIST answers). It runs tests/support/scripted_imap.py
// under /usr/bin/python3 with TLS from the first byte and a certificate made
// when the server starts (SAN localhost and 127.0.0.1).
//
// The script reads its options again for every command: set() between two
// commands changes what the next one gets. Every command received is logged
// (without its tag; LOGIN and AUTHENTICATE without their arguments), each
// connection starting with "CONNECT".
//
// The destructor stops the server (SIGTERM, then SIGKILL) and reaps it.
// Use an instance from one thread. Failures throw std::runtime_error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fm::testing {

struct ScriptedImapOptions {
    bool tls = true;
    bool greeting = true;  // false: accept and stay silent
    std::string capabilities =
        "IMAP4rev1 NAMESPACE ID IDLE ENABLE UIDPLUS MOVE CHILDREN SPECIAL-USE LIST-EXTENDED "
        "AUTH=PLAIN SASL-IR";
    bool login_ok = true;
    // The text after "* NAMESPACE "; none: the command gets no data.
    std::optional<std::string> namespace_answer = R"((("" "/")) NIL NIL)";
    // Lines after "* LIST ", in answer order.
    std::vector<std::string> list;
    // Mailbox as sent -> "MESSAGES 1 UIDNEXT 2 UIDVALIDITY 3 UNSEEN 0".
    std::map<std::string, std::string> status;
    // Mailbox as sent -> "UIDVALIDITY 7 UIDNEXT 12 EXISTS 3".
    std::map<std::string, std::string> select;
    // Command -> text of the NO it gets.
    std::map<std::string, std::string> no_on;
    // Command -> how many times its arrival closes the connection.
    std::map<std::string, int> drop_on;
    // Selected mailbox -> the UIDs UID SEARCH answers ("1 2 5").
    std::map<std::string, std::string> search;
    // Selected mailbox -> the lines a UID FETCH of headers (with ENVELOPE or
    // RFC822.SIZE) gets before its OK, and those any other UID FETCH gets.
    // Each character stands for one byte (8-bit bytes as U+0080..U+00FF).
    std::map<std::string, std::vector<std::string>> headers;
    std::map<std::string, std::vector<std::string>> flag_fetch;
};

// The capabilities of Gmail's IMAP service that our client may use.
inline constexpr const char* kGmailCapabilities =
    "IMAP4rev1 UNSELECT IDLE NAMESPACE QUOTA ID XLIST CHILDREN X-GM-EXT-1 UIDPLUS ENABLE MOVE "
    "CONDSTORE ESEARCH UTF8=ACCEPT LIST-EXTENDED LIST-STATUS LITERAL- SPECIAL-USE "
    "APPENDLIMIT=35651584 AUTH=PLAIN SASL-IR";

class ScriptedImap {
  public:
    explicit ScriptedImap(ScriptedImapOptions options = {});
    ~ScriptedImap();
    ScriptedImap(const ScriptedImap&) = delete;
    ScriptedImap& operator=(const ScriptedImap&) = delete;

    std::uint16_t port() const { return port_; }
    const std::filesystem::path& cert_pem() const { return cert_pem_; }

    // Replaces the options from the next command on.
    void set(ScriptedImapOptions options);
    const ScriptedImapOptions& options() const { return options_; }

    // Every command received so far, in order.
    std::vector<std::string> commands() const;
    // How many received commands start with `prefix`.
    std::size_t count(std::string_view prefix) const;
    void clear_log();

  private:
    void write_config() const;
    void stop();

    ScriptedImapOptions options_;
    TempDir dir_;
    std::filesystem::path cert_pem_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A Gmail-like folder list: INBOX, the [Gmail] folders with their special
// uses (All Mail \All, Trash, Spam \Junk, Important, Sent Mail, Drafts,
// Starred) and user labels, one of them nested with "/".
std::vector<std::string> gmail_folder_list();

}  // namespace fm::testing
