#include "store/sync_reads.h"

#include <algorithm>

#include "store/ops/domains.h"
#include "store/read_frame.h"
#include "store/row_read.h"

namespace fm::store::read {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// Reserve no more than this for a body list: the limit comes from callers
// and may be far above what the account holds.
constexpr std::uint64_t kBodyListReserve = 4096;

}  // namespace

Expected<std::uint64_t> mailbox_known_uid_count(const Store& store, std::int64_t mailbox_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::uint64_t> {
        auto st = c.cached(
            "SELECT (SELECT COUNT(*) FROM message_mailbox WHERE mailbox_id = ?1 AND uid IS NOT NULL)"
            " + (SELECT COUNT(*) FROM mailbox_ignored_uid WHERE mailbox_id = ?1)");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return std::uint64_t{0};
        auto n = row::integer(**st, 0);
        if (!n) return pass(n);
        (*st)->reset();
        return row::clamped_at_zero(*n);
    });
}

Expected<std::vector<std::uint32_t>> ignored_uids(const Store& store, std::int64_t mailbox_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<std::uint32_t>> {
        auto st = c.cached("SELECT uid FROM mailbox_ignored_uid WHERE mailbox_id = ?1 ORDER BY uid");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        return row::collect_rows(**st, [](const Statement& s) -> Expected<std::uint32_t> {
            auto v = row::integer(s, 0);
            if (!v) return pass(v);
            return row::low32(*v);
        });
    });
}

Expected<std::vector<LeavingUid>> leaving_uids(const Store& store, std::int64_t mailbox_id,
                                               std::span<const std::int64_t> message_ids) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<LeavingUid>> {
        auto st = c.cached(
            "SELECT uid FROM message_mailbox\n"
            "WHERE mailbox_id = ?1 AND message_id = ?2 AND state = 1");
        if (!st) return pass(st);
        std::vector<LeavingUid> out;
        for (const std::int64_t id : message_ids) {
            (*st)->reset();
            (*st)->bind(1, mailbox_id).bind(2, id);
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) continue;
            auto uid = row::optional_integer(**st, 0);
            if (!uid) return pass(uid);
            if (*uid) out.push_back({id, row::low32(**uid)});
        }
        (*st)->reset();
        return out;
    });
}

Expected<bool> is_unread_visible_member(const Store& store, std::int64_t mailbox_id,
                                        std::int64_t message_id) {
    return with_reader(store, [&](Connection& c) -> Expected<bool> {
        auto st = c.cached(
            "SELECT 1 FROM message_mailbox mm JOIN message m ON m.id = mm.message_id\n"
            "WHERE mm.mailbox_id = ?1 AND mm.message_id = ?2 AND mm.hidden = 0 AND mm.state != 1\n"
            "AND m.flags & 1 = 0");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, message_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        (*st)->reset();
        return *row;
    });
}

Expected<std::vector<BodyFetchItem>> bodies_to_fetch(const Store& store, std::int64_t account_id,
                                                     std::int64_t since, std::uint64_t limit) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<BodyFetchItem>> {
        return in_read_transaction(c, [&](Connection& c) -> Expected<std::vector<BodyFetchItem>> {
            auto list = c.cached(
                "SELECT id, size FROM message INDEXED BY message_nobody\n"
                "WHERE account_id = ?1 AND body_state = 0 AND date >= ?2 ORDER BY date DESC");
            if (!list) return pass(list);
            auto where = c.cached(
                "SELECT mailbox_id, uid FROM message_mailbox\n"
                "WHERE message_id = ?1 AND uid IS NOT NULL ORDER BY mailbox_id LIMIT 1");
            if (!where) return pass(where);
            std::vector<BodyFetchItem> out;
            if (limit == 0) return out;
            out.reserve(std::min(limit, kBodyListReserve));
            (*list)->bind(1, account_id).bind(2, since);
            while (out.size() < limit) {
                auto row = (*list)->step();
                if (!row) return pass(row);
                if (!*row) break;
                auto id = row::integer(**list, 0);
                if (!id) return pass(id);
                auto size = row::integer(**list, 1);
                if (!size) return pass(size);
                (*where)->reset();
                (*where)->bind(1, *id);
                auto at = (*where)->step();
                if (!at) return pass(at);
                if (!*at) continue;  // no server copy yet
                auto mailbox = row::integer(**where, 0);
                if (!mailbox) return pass(mailbox);
                auto uid = row::integer(**where, 1);
                if (!uid) return pass(uid);
                out.push_back({*id, *mailbox, row::low32(*uid), row::clamped_at_zero32(*size)});
            }
            (*list)->reset();
            (*where)->reset();
            return out;
        });
    });
}

Expected<std::optional<std::int64_t>> newest_visible_date(const Store& store, std::int64_t mailbox_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<std::int64_t>> {
        auto st = c.cached(
            "SELECT date FROM message_mailbox INDEXED BY mm_view\n"
            "WHERE mailbox_id = ?1 AND hidden = 0 ORDER BY date DESC, message_id DESC LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return std::optional<std::int64_t>();
        auto date = row::integer(**st, 0);
        if (!date) return pass(date);
        (*st)->reset();
        return std::optional<std::int64_t>(*date);
    });
}

Expected<std::vector<bool>> domains_seen(const Store& store, std::span<const std::string> domains) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<bool>> {
        std::vector<bool> out;
        out.reserve(domains.size());
        for (const auto& domain : domains) {
            auto row = lookup_domain_seen(c, domain);
            if (!row) return pass(row);
            out.push_back(row->has_value());
        }
        return out;
    });
}

}  // namespace fm::store::read
