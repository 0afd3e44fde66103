#include "store/correspondent_reads.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "store/query_ops.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/text_fold.h"
#include "store/views/saved_views.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

}  // namespace

std::string fold_address(std::string_view address) { return unicode_lower(unicode_trim(address)); }

std::vector<std::string> fold_address_set(std::span<const std::string> addresses) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    seen.reserve(addresses.size());
    for (const std::string& a : addresses) {
        std::string folded = fold_address(a);
        if (folded.empty() || !seen.insert(folded).second) continue;
        out.push_back(std::move(folded));
    }
    return out;
}

Expected<bool> is_known_correspondent(KnownAddressCache& cache, Connection& conn,
                                      std::string_view address) {
    const std::string folded = fold_address(address);
    if (folded.empty()) return false;
    auto sets = contact_sets(cache, conn);
    if (!sets) return pass(sets);
    if ((*sets)->vip.contains(folded) || (*sets)->contacts.contains(folded)) return true;
    auto st = conn.cached("SELECT sent_count FROM contact_stat WHERE addr = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, std::string_view(folded));
    auto more = (*st)->step();
    if (!more) return pass(more);
    if (!*more) return false;
    auto sent = row::integer(**st, 0);
    if (!sent) return pass(sent);
    return *sent > 0;
}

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
    if (ids.empty()) return Out();
    // Each id once and ascending: a shorter text, and SQLite's IN table is
    // filled and probed in key order. The rows come back in id order.
    std::vector<std::int64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return with_reader(store, [&](Connection& c) -> Expected<Out> {
        // Integers only: writing them into the text cannot change its meaning.
        auto st = c.prepare("SELECT id, thread_id FROM message WHERE id IN (" + join_ids(sorted) + ")");
        if (!st) return pass(st);
        if (const int n = sqlite3_bind_parameter_count(st->raw()); n != 0)
            return fail(sqlite_error("wrong number of parameters passed to query. Got 0, needed " +
                                     std::to_string(n)));
        Out found;
        found.reserve(sorted.size());
        while (true) {
            auto more = st->step();
            if (!more) return pass(more);
            if (!*more) break;
            auto pair = row::integer_pair_row(*st);
            if (!pair) return pass(pair);
            found.push_back(*pair);
        }
        std::sort(found.begin(), found.end());  // already ascending as a rule
        Out out;
        out.reserve(ids.size());
        for (const std::int64_t id : ids) {
            auto it = std::lower_bound(found.begin(), found.end(), id,
                                       [](const auto& p, std::int64_t v) { return p.first < v; });
            if (it != found.end() && it->first == id) out.emplace_back(id, it->second);
        }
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
        // One pass: positive raw scores go straight into the map (a later
        // row of the same address replaces the earlier), then every value is
        // divided by the largest score of all rows.
        Out out;
        out.reserve(static_cast<std::size_t>(kAffinityRowLimit));
        float best = 0;
        while (true) {
            auto more = (*st)->step();
            if (!more) return pass(more);
            if (!*more) break;
            auto addr = row::text_view(**st, 0);
            if (!addr) return pass(addr);
            std::int64_t v[3];
            for (int i = 0; i < 3; ++i) {
                auto n = row::integer(**st, i + 1);
                if (!n) return pass(n);
                v[i] = *n;
            }
            const float score = affinity_score(v[0], v[1], v[2], at);
            if (!std::isnan(score) && score > best) best = score;
            if (score > 0) out.insert_or_assign(std::string(*addr), score);
        }
        if (!(best > 0)) return Out();
        for (auto& entry : out) entry.second = std::clamp(entry.second / best, 0.0f, 1.0f);
        return out;
    });
}

Expected<bool> is_vip(const Store& store, std::string_view address) {
    const std::string folded = fold_address(address);
    if (folded.empty()) return false;
    return with_reader(store, [&](Connection& c) -> Expected<bool> {
        auto sets = contact_sets(store.known_addresses(), c);
        if (!sets) return pass(sets);
        return (*sets)->vip.contains(folded);
    });
}

Expected<bool> is_known_correspondent(const Store& store, std::string_view address) {
    return with_reader(store, [&](Connection& c) {
        return store::is_known_correspondent(store.known_addresses(), c, address);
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

Expected<VipSyncChange> write_vip(WriteCtx& ctx, const std::string& address, bool add) {
    // Raised first: the known-address cache and the contact watchers learn
    // of the change after the commit.
    raise_contacts_flag(ctx);
    if (!add) {
        auto st = ctx.conn.cached("DELETE FROM vip WHERE addr = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, std::string_view(address));
        if (auto r = (*st)->run(); !r) return pass(r);
        return VipSyncChange{address, true, std::nullopt};
    }
    auto insert = ctx.conn.cached(
        "INSERT INTO vip (addr, name, created_at) VALUES (?1, COALESCE((SELECT name "
        "FROM contact_stat WHERE addr = ?1), ''), ?2) ON CONFLICT (addr) DO NOTHING");
    if (!insert) return pass(insert);
    (*insert)->bind(1, std::string_view(address)).bind(2, ctx.clock);
    if (auto r = (*insert)->run(); !r) return pass(r);
    auto name = ctx.conn.cached("SELECT name FROM vip WHERE addr = ?1");
    if (!name) return pass(name);
    (*name)->bind(1, std::string_view(address));
    auto more = (*name)->step();
    if (!more) return pass(more);
    std::string stored;
    if (*more) {
        auto text = row::text(**name, 0);
        if (!text) return pass(text);
        stored = std::move(*text);
    }
    (*name)->reset();
    const nlohmann::json value = {{"name", stored}, {"since", ctx.clock}};
    return VipSyncChange{address, false, value.dump()};
}

ReplyReceiver<std::monostate> set_vip(const Store& store, std::string_view address, bool add) {
    std::string folded = fold_address(address);
    if (folded.empty())
        return ready_reply<std::monostate>(
            fail(CoreError::invalid_argument("empty address").with_param("field", "address")));
    return submit_durable<std::monostate>(
        store, [addr = std::move(folded), add](WriteCtx& ctx,
                                               std::uint64_t) -> Expected<JobStep<std::monostate>> {
            auto change = write_vip(ctx, addr, add);
            if (!change) return pass(change);
            // The settings-sync queue takes `*change` once it exists; until
            // then nothing is queued (as while settings sync is off).
            return JobStep<std::monostate>::done({});
        });
}

ReplyReceiver<std::monostate> set_contact_addresses(const Store& store,
                                                    std::span<const std::string> addresses) {
    return submit_job<std::monostate>(
        store, Durability::normal(), false,
        [set = fold_address_set(addresses)](WriteCtx& ctx,
                                            std::uint64_t) -> Expected<JobStep<std::monostate>> {
            if (auto r = replace_contact_addresses(ctx, set); !r) return pass(r);
            return JobStep<std::monostate>::done({});
        });
}

ReplyReceiver<std::monostate> submit_contact_addresses(const Store& store,
                                                       std::vector<ContactCard> cards) {
    std::vector<std::string> all;
    for (const ContactCard& card : cards) all.insert(all.end(), card.addresses.begin(), card.addresses.end());
    return submit_job<std::monostate>(
        store, Durability::normal(), false,
        [set = fold_address_set(all), cards = std::move(cards), holder = store.contact_cards()](
            WriteCtx& ctx, std::uint64_t) mutable -> Expected<JobStep<std::monostate>> {
            if (auto r = replace_contact_addresses(ctx, set); !r) return pass(r);
            holder->replace(std::move(cards));
            return JobStep<std::monostate>::done({});
        });
}

}  // namespace fm::store
