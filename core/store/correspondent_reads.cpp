#include "store/correspondent_reads.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "store/query_ops.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// True when the statement (parameter 1 bound to `value`) yields a row.
Expected<bool> any_row(Connection& conn, std::string_view sql, std::string_view value) {
    auto st = conn.cached(sql);
    if (!st) return pass(st);
    (*st)->bind(1, value);
    auto more = (*st)->step();
    if (!more) return pass(more);
    return *more;
}

}  // namespace

std::string fold_address(std::string_view address) { return unicode_lower(unicode_trim(address)); }

Expected<bool> is_own_address(Connection& conn, std::string_view address) {
    const std::string folded = fold_address(address);
    if (folded.empty()) return false;
    // Stored addresses are folded in C++ too, so both sides fold alike.
    for (const char* sql : {"SELECT address FROM account", "SELECT address FROM identity"}) {
        auto st = conn.cached(sql);
        if (!st) return pass(st);
        while (true) {
            auto more = (*st)->step();
            if (!more) return pass(more);
            if (!*more) break;
            auto addr = row::text_view(**st, 0);
            if (!addr) return pass(addr);
            if (fold_address(*addr) == folded) return true;
        }
    }
    return false;
}

Expected<IdentityRecord> identity_from_row(const Statement& s) {
    IdentityRecord r;
    auto id = row::integer(s, 0);
    if (!id) return pass(id);
    auto account = row::integer(s, 1);
    if (!account) return pass(account);
    auto name = row::text(s, 2);
    if (!name) return pass(name);
    auto address = row::text(s, 3);
    if (!address) return pass(address);
    auto reply_to = row::optional_text(s, 4);
    if (!reply_to) return pass(reply_to);
    auto signature = row::optional_integer(s, 5);
    if (!signature) return pass(signature);
    auto is_default = row::integer(s, 6);
    if (!is_default) return pass(is_default);
    return IdentityRecord{*id,          *account,   std::move(*name), std::move(*address),
                          std::move(*reply_to), *signature, *is_default != 0};
}

Expected<std::optional<IdentityRecord>> default_identity(Connection& conn,
                                                         std::optional<std::int64_t> account_id) {
    using Out = std::optional<IdentityRecord>;
    auto st = account_id
                  ? conn.cached("SELECT id, account_id, name, address, reply_to, signature_id, "
                                "is_default FROM identity WHERE account_id = ?1 ORDER BY is_default "
                                "DESC, id LIMIT 1")
                  : conn.cached("SELECT id, account_id, name, address, reply_to, signature_id, "
                                "is_default FROM identity ORDER BY is_default DESC, account_id, id "
                                "LIMIT 1");
    if (!st) return pass(st);
    if (account_id) (*st)->bind(1, *account_id);
    auto more = (*st)->step();
    if (!more) return pass(more);
    if (!*more) return Out();
    auto record = identity_from_row(**st);
    if (!record) return pass(record);
    return Out(std::move(*record));
}

float affinity_score(std::int64_t sent, std::int64_t received, std::int64_t last_contact,
                     std::int64_t now) {
    const double s = static_cast<double>(std::max<std::int64_t>(sent, 0));
    const double r = static_cast<double>(std::max<std::int64_t>(received, 0));
    // Differences of stored values may not overflow.
    const double age = std::max(static_cast<double>(now) - static_cast<double>(last_contact), 0.0);
    const double raw = std::log(r + (2.0 * s + 1.0));
    const double years = age / 31'536'000.0;
    return static_cast<float>(raw * (0.5 / (years + 1.0) + 0.5));
}

}  // namespace fm::store

namespace fm::store::read {

namespace {
using store::pass;
}

Expected<std::vector<std::pair<std::int64_t, std::int64_t>>> message_thread_ids(
    const Store& store, std::span<const std::int64_t> ids) {
    using Out = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const std::vector<std::int64_t> given(ids.begin(), ids.end());
    return with_reader(store, [&](Connection& c) -> Expected<Out> {
        if (given.empty()) return Out();
        // Integers only: writing them into the text cannot change its meaning.
        auto st = c.prepare("SELECT id, thread_id FROM message WHERE id IN (" + join_ids(given) + ")");
        if (!st) return pass(st);
        if (const int n = sqlite3_bind_parameter_count(st->raw()); n != 0)
            return fail(sqlite_error("wrong number of parameters passed to query. Got 0, needed " +
                                     std::to_string(n)));
        std::unordered_map<std::int64_t, std::int64_t> threads;
        threads.reserve(given.size());
        while (true) {
            auto more = st->step();
            if (!more) return pass(more);
            if (!*more) break;
            auto pair = row::integer_pair_row(*st);
            if (!pair) return pass(pair);
            threads.insert(*pair);
        }
        Out out;
        out.reserve(given.size());
        for (std::int64_t id : given)
            if (auto it = threads.find(id); it != threads.end()) out.emplace_back(id, it->second);
        return out;
    });
}

Expected<std::optional<std::int64_t>> message_at_uid(const Store& store, std::int64_t mailbox_id,
                                                     std::uint32_t uid) {
    return with_reader(store, [&](Connection& c) -> Expected<std::optional<std::int64_t>> {
        auto st = c.cached("SELECT message_id FROM message_mailbox WHERE mailbox_id = ?1 AND uid = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id).bind(2, static_cast<std::int64_t>(uid));
        auto more = (*st)->step();
        if (!more) return pass(more);
        if (!*more) return std::optional<std::int64_t>();
        auto id = row::integer(**st, 0);
        if (!id) return pass(id);
        return std::optional<std::int64_t>(*id);
    });
}

Expected<bool> is_own_address(const Store& store, std::string_view address) {
    return with_reader(store, [&](Connection& c) { return store::is_own_address(c, address); });
}

Expected<std::optional<IdentityRecord>> default_identity(const Store& store,
                                                         std::optional<std::int64_t> account_id) {
    return with_reader(store,
                       [&](Connection& c) { return store::default_identity(c, account_id); });
}

Expected<bool> account_enabled(const Store& store, std::int64_t account_id) {
    return with_reader(store, [&](Connection& c) -> Expected<bool> {
        auto st = c.cached("SELECT enabled FROM account WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, account_id);
        auto more = (*st)->step();
        if (!more) return pass(more);
        if (!*more) return true;
        auto v = row::integer(**st, 0);
        if (!v) return pass(v);
        return *v != 0;
    });
}

Expected<std::unordered_map<std::string, float>> correspondent_affinity(
    const Store& store, std::optional<std::int64_t> now) {
    using Out = std::unordered_map<std::string, float>;
    const std::int64_t at =
        now ? *now
            : std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    return with_reader(store, [&](Connection& c) -> Expected<Out> {
        auto st = c.cached(
            "SELECT addr, sent_count, received_count, last_contact FROM contact_stat\n"
            "ORDER BY 2 * sent_count + received_count DESC LIMIT ?1");
        if (!st) return pass(st);
        (*st)->bind(1, kAffinityRowLimit);
        std::vector<std::pair<std::string, float>> scored;
        float best = 0;
        while (true) {
            auto more = (*st)->step();
            if (!more) return pass(more);
            if (!*more) break;
            auto addr = row::text(**st, 0);
            if (!addr) return pass(addr);
            std::int64_t v[3];
            for (int i = 0; i < 3; ++i) {
                auto n = row::integer(**st, i + 1);
                if (!n) return pass(n);
                v[i] = *n;
            }
            const float score = affinity_score(v[0], v[1], v[2], at);
            if (!std::isnan(score) && score > best) best = score;
            scored.emplace_back(std::move(*addr), score);
        }
        Out out;
        if (!(best > 0)) return out;
        out.reserve(scored.size());
        for (auto& [addr, score] : scored) {
            if (!(score > 0)) continue;
            out.insert_or_assign(std::move(addr), std::clamp(score / best, 0.0f, 1.0f));
        }
        return out;
    });
}

Expected<bool> is_vip(const Store& store, std::string_view address) {
    const std::string folded = fold_address(address);
    if (folded.empty()) return false;
    return with_reader(store, [&](Connection& c) {
        return store::any_row(c, "SELECT 1 FROM vip WHERE addr = ?1", folded);
    });
}

Expected<bool> is_known_correspondent(const Store& store, std::string_view address) {
    const std::string folded = fold_address(address);
    if (folded.empty()) return false;
    return with_reader(store, [&](Connection& c) -> Expected<bool> {
        for (const char* sql : {"SELECT 1 FROM vip WHERE addr = ?1",
                                "SELECT 1 FROM contact_address WHERE addr = ?1",
                                "SELECT 1 FROM contact_stat WHERE addr = ?1 AND sent_count >= 1"}) {
            auto hit = store::any_row(c, sql, folded);
            if (!hit) return hit;
            if (*hit) return true;
        }
        return false;
    });
}

}  // namespace fm::store::read

namespace fm::store::read {

Expected<std::vector<std::pair<std::string, std::string>>> vips(const Store& store) {
    return with_reader(store,
                       [&](Connection& c) -> Expected<std::vector<std::pair<std::string, std::string>>> {
                           auto st = c.cached("SELECT addr, name FROM vip ORDER BY addr");
                           if (!st) return pass(st);
                           return row::collect_rows(**st, row::text_pair_row);
                       });
}

}  // namespace fm::store::read

namespace fm::store {

ReplyReceiver<std::monostate> set_vip(const Store& store, std::string_view address, bool add) {
    std::string folded = fold_address(address);
    if (folded.empty())
        return ready_reply<std::monostate>(
            fail(CoreError::invalid_argument("empty address").with_param("field", "address")));
    return submit_durable<std::monostate>(
        store, [addr = std::move(folded), add](WriteCtx& ctx,
                                               std::uint64_t) -> Expected<JobStep<std::monostate>> {
            if (add) {
                const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
                auto st = ctx.conn.cached(
                    "INSERT INTO vip (addr, name, created_at) VALUES (?1, COALESCE((SELECT name "
                    "FROM contact_stat WHERE addr = ?1), ''), ?2) ON CONFLICT (addr) DO NOTHING");
                if (!st) return pass(st);
                (*st)->bind(1, std::string_view(addr)).bind(2, static_cast<std::int64_t>(now));
                if (auto r = (*st)->step(); !r) return pass(r);
            } else {
                auto st = ctx.conn.cached("DELETE FROM vip WHERE addr = ?1");
                if (!st) return pass(st);
                (*st)->bind(1, std::string_view(addr));
                if (auto r = (*st)->step(); !r) return pass(r);
            }
            return JobStep<std::monostate>::done({});
        });
}

}  // namespace fm::store
