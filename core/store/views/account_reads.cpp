#include "store/views/account_reads.h"

#include <algorithm>
#include <utility>

#include "store/ops/mailboxes.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/row_records.h"

namespace fm::store {

namespace {

std::uint8_t security_of(std::int64_t stored) {
    return stored == 1 ? kSecurityStartTls : kSecurityTls;
}

Expected<AccountServers> servers_row(const Statement& st) {
    AccountServers s;
    auto imap_host = row::text(st, 0);
    if (!imap_host) return fail(std::move(imap_host.error()));
    auto imap_port = row::integer(st, 1);
    if (!imap_port) return fail(std::move(imap_port.error()));
    auto imap_security = row::integer(st, 2);
    if (!imap_security) return fail(std::move(imap_security.error()));
    auto smtp_host = row::text(st, 3);
    if (!smtp_host) return fail(std::move(smtp_host.error()));
    auto smtp_port = row::integer(st, 4);
    if (!smtp_port) return fail(std::move(smtp_port.error()));
    auto smtp_security = row::integer(st, 5);
    if (!smtp_security) return fail(std::move(smtp_security.error()));
    auto username = row::text(st, 6);
    if (!username) return fail(std::move(username.error()));
    auto auth = row::integer(st, 7);
    if (!auth) return fail(std::move(auth.error()));
    auto files_sent = row::optional_integer(st, 8);
    if (!files_sent) return fail(std::move(files_sent.error()));
    s.imap_host = std::move(*imap_host);
    s.imap_port = static_cast<std::uint16_t>(*imap_port);
    s.imap_security = security_of(*imap_security);
    s.smtp_host = std::move(*smtp_host);
    s.smtp_port = static_cast<std::uint16_t>(*smtp_port);
    s.smtp_security = security_of(*smtp_security);
    s.username = std::move(*username);
    s.auth = (*auth == 1 || *auth == 2) ? static_cast<std::uint8_t>(*auth) : 0;
    if (*files_sent) s.files_sent = **files_sent != 0;
    return s;
}

constexpr std::string_view kOnlyTrashAndJunk = "only Trash and Junk can be emptied";

}  // namespace

Expected<std::optional<AccountServers>> account_servers(Connection& conn, std::int64_t account_id) {
    auto stmt = conn.cached(
        "SELECT imap_host, imap_port, imap_security, smtp_host, smtp_port, smtp_security,\n"
        "username, auth, files_sent\n"
        "FROM account_server WHERE account_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, account_id);
    auto rows = row::collect_rows(**stmt, servers_row);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<AccountServers>();
    return std::optional<AccountServers>(std::move(rows->front()));
}

Expected<std::vector<AccountRow>> list_accounts(Connection& conn) {
    auto stmt = conn.cached(
        "SELECT id, kind, display_name, address, provider, color, in_unified,\n"
        "offline_window_days, folder_model, enabled\n"
        "FROM account ORDER BY id");
    if (!stmt) return fail(std::move(stmt.error()));
    return row::collect_rows(**stmt, map_account_row);
}

Expected<std::vector<std::int64_t>> enabled_mailboxes_with_role(Connection& conn, std::uint8_t role) {
    auto stmt = conn.cached(
        "SELECT m.id FROM mailbox m JOIN account a ON a.id = m.account_id\n"
        "WHERE m.role = ?1 AND a.enabled = 1\n"
        "ORDER BY m.id");
    if (!stmt) return fail(std::move(stmt.error()));
    // A code outside 0-7 has no text and matches no mailbox.
    (*stmt)->bind(1, role_text(role));
    return row::collect_rows(**stmt, row::integer_row);
}

Expected<std::vector<std::int64_t>> unified_inbox_mailboxes(Connection& conn) {
    auto stmt = conn.cached(
        "SELECT m.id FROM mailbox m JOIN account a ON a.id = m.account_id\n"
        "WHERE m.role = 'inbox' AND a.in_unified = 1 AND a.enabled = 1\n"
        "ORDER BY m.id");
    if (!stmt) return fail(std::move(stmt.error()));
    return row::collect_rows(**stmt, row::integer_row);
}

Expected<std::vector<std::int64_t>> mailboxes_to_empty(Connection& conn, const EmptyTarget& target) {
    if (const auto* by_role = std::get_if<EmptyRole>(&target)) {
        if (by_role->role != 3 && by_role->role != 4)
            return fail(ErrorCode::InvalidArgument, std::string(kOnlyTrashAndJunk));
        return enabled_mailboxes_with_role(conn, by_role->role);
    }
    const std::int64_t id = std::get<EmptyMailbox>(target).id;
    auto stmt = conn.cached("SELECT role FROM mailbox WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, id);
    auto roles = row::collect_rows(**stmt, [](const Statement& st) { return row::optional_text(st, 0); });
    if (!roles) return fail(std::move(roles.error()));
    if (roles->empty()) return fail(ErrorCode::NotFound, "mailbox " + std::to_string(id));
    const std::optional<std::string>& role = roles->front();
    if (!role || (*role != "trash" && *role != "junk"))
        return fail(ErrorCode::InvalidArgument, std::string(kOnlyTrashAndJunk));
    return std::vector<std::int64_t>{id};
}

Expected<std::int64_t> max_message_id(Connection& conn) {
    return row::single_integer(conn, "SELECT COALESCE(MAX(id), 0) FROM message");
}

Expected<std::vector<SummaryRow>> message_summary_in_tx(Connection& conn,
                                                        std::span<const std::int64_t> ids) {
    return read::in_read_transaction(conn, [ids](Connection& c) { return message_summary(c, ids); });
}

}  // namespace fm::store

namespace fm::store::read {

Expected<std::optional<SummaryRow>> message_summary(const Store& store, std::int64_t id) {
    return with_reader(store, [id](Connection& c) -> Expected<std::optional<SummaryRow>> {
        const std::int64_t ids[] = {id};
        auto rows = message_summary_in_tx(c, ids);
        if (!rows) return fail(std::move(rows.error()));
        if (rows->empty()) return std::optional<SummaryRow>();
        return std::optional<SummaryRow>(std::move(rows->front()));
    });
}

Expected<std::vector<AccountRow>> accounts(const Store& store) {
    return with_reader(store, [](Connection& c) { return list_accounts(c); });
}

Expected<std::optional<AccountServers>> account_servers(const Store& store, std::int64_t account_id) {
    return with_reader(store, [account_id](Connection& c) { return store::account_servers(c, account_id); });
}

Expected<std::optional<AccountProfile>> account_profile(const Store& store, std::int64_t account_id) {
    return with_reader(store, [account_id](Connection& c) -> Expected<std::optional<AccountProfile>> {
        auto list = list_accounts(c);
        if (!list) return fail(std::move(list.error()));
        auto it = std::find_if(list->begin(), list->end(),
                               [account_id](const AccountRow& a) { return a.id == account_id; });
        if (it == list->end()) return std::optional<AccountProfile>();
        auto servers = store::account_servers(c, account_id);
        if (!servers) return fail(std::move(servers.error()));
        auto identity = store::default_identity(c, account_id);
        if (!identity) return fail(std::move(identity.error()));
        return std::optional<AccountProfile>(
            AccountProfile{std::move(*it), std::move(*servers), std::move(*identity)});
    });
}

}  // namespace fm::store::read
