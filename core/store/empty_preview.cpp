#include "store/empty_preview.h"

#include <limits>
#include <map>

#include "store/read_frame.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

CoreError not_emptiable() {
    return CoreError(ErrorCode::InvalidArgument, "only Trash and Junk can be emptied");
}

}  // namespace

Expected<std::vector<std::int64_t>> emptiable_mailboxes(Connection& conn,
                                                        const MailboxSelector& selector) {
    std::vector<std::int64_t> out;
    if (selector.mailbox) {
        auto st = conn.cached("SELECT role FROM mailbox WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, *selector.mailbox);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) {
            return std::unexpected(
                CoreError(ErrorCode::NotFound, "mailbox " + std::to_string(*selector.mailbox)));
        }
        const bool bin = !(*st)->is_null(0) &&
                         ((*st)->text_view(0) == "trash" || (*st)->text_view(0) == "junk");
        (*st)->reset();
        if (!bin) return std::unexpected(not_emptiable());
        out.push_back(*selector.mailbox);
        return out;
    }
    if (selector.role != 3 && selector.role != 4) return std::unexpected(not_emptiable());
    auto st = conn.cached(
        "SELECT m.id FROM mailbox m JOIN account a ON a.id = m.account_id\n"
        "WHERE m.role = ?1 AND a.enabled = 1 ORDER BY m.id");
    if (!st) return pass(st);
    (*st)->bind(1, selector.role == 3 ? "trash" : "junk");
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        out.push_back((*st)->int64(0));
    }
    return out;
}

namespace read {

Expected<EmptyPreview> empty_preview(const Store& store, const MailboxSelector& selector) {
    return with_reader(store, [&](Connection& c) -> Expected<EmptyPreview> {
        auto boxes = emptiable_mailboxes(c, selector);
        if (!boxes) return pass(boxes);
        auto st = c.cached(
            "SELECT mm.message_id, mm.uid, m.date, m.size, m.account_id\n"
            "FROM message_mailbox mm INDEXED BY mm_view JOIN message m ON m.id = mm.message_id\n"
            "WHERE mm.mailbox_id = ?1 AND mm.hidden = 0");
        if (!st) return pass(st);
        EmptyPreview out;
        std::map<std::int64_t, std::uint32_t> per_account;
        for (std::int64_t box : *boxes) {
            (*st)->reset();
            (*st)->bind(1, box);
            while (true) {
                auto row = (*st)->step();
                if (!row) return pass(row);
                if (!*row) break;
                EmptyPreviewEntry e;
                e.message_id = (*st)->int64(0);
                if (!(*st)->is_null(1)) {
                    const std::int64_t uid = (*st)->int64(1);
                    if (uid < 0 || uid > std::numeric_limits<std::uint32_t>::max())
                        return std::unexpected(sqlite_error("uid out of range"));
                    e.uid = static_cast<std::uint32_t>(uid);
                }
                e.mailbox_id = box;
                e.date = (*st)->int64(2);
                e.size = (*st)->int64(3);
                out.entries.push_back(e);
                per_account[(*st)->int64(4)] += 1;
            }
        }
        for (const auto& [account, count] : per_account) out.accounts.push_back({account, count});
        return out;
    });
}

}  // namespace read

}  // namespace fm::store
