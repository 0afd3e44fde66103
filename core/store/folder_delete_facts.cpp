#include "store/folder_delete_facts.h"

#include <string>

#include "store/read_frame.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// `path` equals the folder's path or continues it after the delimiter (byte
// comparison; without a delimiter only equality counts).
bool in_subtree(std::string_view path, std::string_view folder, std::string_view delimiter) {
    if (path == folder) return true;
    if (delimiter.empty() || path.size() <= folder.size() + delimiter.size()) return false;
    return path.substr(0, folder.size()) == folder &&
           path.substr(folder.size(), delimiter.size()) == delimiter;
}

Expected<FolderDeleteFacts> read_facts(Connection& conn, std::int64_t mailbox_id) {
    std::int64_t account_id = 0;
    std::string path;
    std::string delimiter;
    {
        auto st = conn.cached("SELECT account_id, path, delimiter FROM mailbox WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return fail(ErrorCode::NotFound, "mailbox " + std::to_string(mailbox_id));
        account_id = (*st)->int64(0);
        path = (*st)->text(1);
        if (!(*st)->is_null(2)) delimiter = (*st)->text(2);
    }
    bool local = false;
    {
        auto st = conn.cached("SELECT kind = ?2 FROM account WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, std::int64_t{1});
        auto row = (*st)->step();
        if (!row) return pass(row);
        local = *row && (*st)->int64(0) != 0;
    }
    if (local) delimiter = "/";
    FolderDeleteFacts facts;
    auto members =
        conn.cached("SELECT count(*) FROM message_mailbox WHERE mailbox_id = ?1 AND state != 1");
    if (!members) return pass(members);
    auto st = conn.cached("SELECT id, path FROM mailbox WHERE account_id = ?1 ORDER BY path");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        if (!in_subtree((*st)->text_view(1), path, delimiter)) continue;
        ++facts.folder_count;
        (*members)->reset();
        (*members)->bind(1, (*st)->int64(0));
        auto counted = (*members)->step();
        if (!counted) return pass(counted);
        if (*counted)
            facts.message_count +=
                static_cast<std::uint64_t>(std::max<std::int64_t>((*members)->int64(0), 0));
    }
    if (!local) {
        auto trash = conn.cached(
            "SELECT id FROM mailbox WHERE account_id = ?1 AND role = 'trash' AND server_state != 3 "
            "ORDER BY id "
            "LIMIT 1");
        if (!trash) return pass(trash);
        (*trash)->bind(1, account_id);
        auto row = (*trash)->step();
        if (!row) return pass(row);
        if (*row) facts.trash_mailbox_id = (*trash)->int64(0);
    }
    return facts;
}

}  // namespace

namespace read {

Expected<FolderDeleteFacts> folder_delete_info(const Store& store, std::int64_t mailbox_id) {
    return with_reader(store, [mailbox_id](Connection& c) { return read_facts(c, mailbox_id); });
}

}  // namespace read

}  // namespace fm::store
