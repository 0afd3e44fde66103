#include "store/ops/domains.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "store/ops/membership.h"
#include "store/ops/sender.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

constexpr std::string_view kRecipientDomain =
    "lower(substr(a.addr, instr(a.addr, '@') + 1))";
constexpr std::string_view kRecipientFilter =
    "a.role IN (1, 2, 3) AND instr(a.addr, '@') > 0 AND instr(a.addr, '@') < length(a.addr)";

std::string domain_query(bool by_message, bool by_mailbox) {
    std::string q = "SELECT DISTINCT " + std::string(kRecipientDomain) + " AS domain FROM ";
    if (by_message) {
        q += "address a WHERE a.message_id = ?1";
    } else if (by_mailbox) {
        q += "message_mailbox mm JOIN address a ON a.message_id = mm.message_id WHERE "
             "mm.mailbox_id = ?1";
    } else {
        q += "mailbox b JOIN message_mailbox mm ON mm.mailbox_id = b.id JOIN address a ON "
             "a.message_id = mm.message_id WHERE b.role = 'sent'";
    }
    q += " AND ";
    q += kRecipientFilter;
    return q;
}

}  // namespace

Expected<void> record_correspondent_domains(WriteCtx& ctx, std::optional<std::int64_t> message,
                                            std::optional<std::int64_t> mailbox) {
    const bool by_message = message.has_value();
    const bool by_mailbox = !by_message && mailbox.has_value();
    const std::string d = domain_query(by_message, by_mailbox);
    const std::optional<std::int64_t> param = by_message ? message : mailbox;
    std::vector<std::string> fresh;
    if (param) {
        auto st = ctx.conn.cached("SELECT domain FROM (" + d +
                                  ") WHERE domain NOT IN (SELECT domain FROM correspondent_domain)");
        if (!st) return pass(st);
        (*st)->bind(1, *param);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            fresh.push_back((*st)->text(0));
        }
    }
    {
        auto st = ctx.conn.cached("INSERT OR IGNORE INTO correspondent_domain (domain) " + d);
        if (!st) return pass(st);
        if (param) (*st)->bind(1, *param);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    for (const std::string& domain : fresh) {
        std::vector<std::int64_t> ids;
        auto st = ctx.conn.cached(
            "SELECT id FROM (SELECT id, date FROM message WHERE sender_domain = ?1 AND "
            "sender_domain != '' UNION SELECT id, date FROM message WHERE sender_from_domain = ?1 "
            "AND sender_from_domain != '') ORDER BY date DESC LIMIT ?2");
        if (!st) return pass(st);
        (*st)->bind(1, domain).bind(2, kDomainRedrawLimit);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            ids.push_back((*st)->int64(0));
        }
        if (auto r = refresh_message_rows(ctx, ids); !r) return r;
    }
    return {};
}

Expected<std::optional<std::pair<std::int64_t, std::int64_t>>> lookup_domain_seen(
    Connection& conn, std::string_view domain) {
    const std::string key = normalize_domain(domain);
    auto st = conn.cached("SELECT first_seen, message_count FROM domain_seen WHERE domain = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, key);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<std::pair<std::int64_t, std::int64_t>>();
    return std::optional<std::pair<std::int64_t, std::int64_t>>({(*st)->int64(0), (*st)->int64(1)});
}

Expected<void> add_sent_contacts(WriteCtx& ctx, std::optional<std::int64_t> message,
                                 std::optional<std::int64_t> mailbox, std::int64_t at) {
    if (!message && !mailbox) return {};
    // Grouped by the ICU-lowered address (SQLite's lower() folds ASCII only):
    // per address the messages that name it, the greatest name and date.
    struct Count {
        std::vector<std::int64_t> messages;
        std::string name;
        std::int64_t last = 0;
    };
    std::unordered_map<std::string, Count> counts;
    std::vector<std::string> order;
    {
        auto st = message ? ctx.conn.cached(
                                "SELECT a.message_id, a.addr, a.name, 0 FROM address a WHERE "
                                "a.message_id = ?1 AND a.role IN (1, 2, 3) AND a.addr != ''")
                          : ctx.conn.cached(
                                "SELECT a.message_id, a.addr, a.name, mm.date FROM "
                                "message_mailbox mm JOIN address a ON a.message_id = "
                                "mm.message_id WHERE mm.mailbox_id = ?1 AND a.role IN (1, 2, 3) "
                                "AND a.addr != ''");
        if (!st) return pass(st);
        (*st)->bind(1, message ? *message : *mailbox);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            std::string addr = unicode_lower((*st)->text_view(1));
            auto [it, inserted] = counts.try_emplace(addr);
            if (inserted) order.push_back(addr);
            Count& c = it->second;
            const std::int64_t id = (*st)->int64(0);
            if (std::find(c.messages.begin(), c.messages.end(), id) == c.messages.end())
                c.messages.push_back(id);
            c.name = std::max(c.name, (*st)->text(2));
            c.last = std::max(c.last, message ? at : (*st)->int64(3));
        }
    }
    // The per-message form replaces a stored name with a new non-empty one;
    // the mailbox form only fills an empty one.
    auto st = message ? ctx.conn.cached(
                            "INSERT INTO contact_stat (addr, name, sent_count, received_count, "
                            "last_contact) VALUES (?1, ?4, ?2, 0, ?3) ON CONFLICT (addr) DO UPDATE "
                            "SET sent_count = sent_count + excluded.sent_count, last_contact = "
                            "MAX(last_contact, excluded.last_contact), name = CASE WHEN "
                            "excluded.name != '' THEN excluded.name ELSE name END")
                      : ctx.conn.cached(
                            "INSERT INTO contact_stat (addr, name, sent_count, received_count, "
                            "last_contact) VALUES (?1, ?4, ?2, 0, ?3) ON CONFLICT (addr) DO UPDATE "
                            "SET sent_count = sent_count + excluded.sent_count, last_contact = "
                            "MAX(last_contact, excluded.last_contact), name = CASE WHEN name = '' "
                            "THEN excluded.name ELSE name END");
    if (!st) return pass(st);
    for (const std::string& addr : order) {
        const Count& c = counts[addr];
        (*st)->reset();
        (*st)->bind(1, addr).bind(2, static_cast<std::int64_t>(c.messages.size()));
        (*st)->bind(3, c.last).bind(4, c.name);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if (!order.empty()) raise_contacts_flag(ctx);
    return {};
}

Expected<void> mark_for_reindex(WriteCtx& ctx, std::int64_t message_id) {
    auto st = ctx.conn.cached(
        "UPDATE message SET index_state = 0, index_gen = index_gen + 1 WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    if (auto r = (*st)->run(); !r) return pass(r);
    raise_index_flag(ctx);
    return {};
}

Expected<void> note_received_contact(WriteCtx& ctx, std::uint8_t role, std::string_view name,
                                     std::string_view address, std::int64_t date) {
    if (role == mailbox_role::kSent || role == mailbox_role::kDrafts) return {};
    const std::string addr = unicode_lower(unicode_trim(address));
    if (addr.empty() || ctx.caches.own_addresses.contains(addr)) return {};
    auto st = ctx.conn.cached(
        "INSERT INTO contact_stat (addr, sent_count, received_count, last_contact, name) VALUES "
        "(?1, 0, 1, ?2, ?3) ON CONFLICT (addr) DO UPDATE SET received_count = received_count + 1, "
        "last_contact = MAX(last_contact, excluded.last_contact), name = CASE WHEN excluded.name "
        "!= '' THEN excluded.name ELSE name END");
    if (!st) return pass(st);
    (*st)->bind(1, addr).bind(2, date).bind(3, unicode_trim(name));
    if (auto r = (*st)->run(); !r) return pass(r);
    raise_contacts_flag(ctx);
    return {};
}

Expected<void> refresh_message_rows(WriteCtx& ctx, std::span<const std::int64_t> message_ids) {
    for (const std::int64_t id : message_ids) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        if (auto r = ops::note_message_changed(ctx, **meta); !r) return r;
    }
    return {};
}

namespace {

constexpr std::int64_t kDay = 86'400;

}  // namespace

Expected<bool> sender_domain_known(SenderDomainCache& cache, Connection& conn,
                                   std::string_view domain, std::string_view second,
                                   std::int64_t received) {
    {
        auto st = conn.cached(
            "SELECT EXISTS (SELECT 1 FROM correspondent_domain WHERE domain = ?1 OR domain = ?2)");
        if (!st) return pass(st);
        (*st)->bind(1, domain).bind(2, second);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row && (*st)->int64(0) != 0) return true;
    }
    if (received <= 0) return false;
    const std::int64_t day = received / kDay;  // received > 0
    const auto key = std::make_pair(std::string(domain), day);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto clean = nearest_clean_received(conn, domain, day, -1);
    if (!clean) return pass(clean);
    cache.emplace(key, clean->has_value());
    return clean->has_value();
}

}  // namespace fm::store
