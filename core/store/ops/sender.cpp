#include "store/ops/sender.h"

#include <cstring>
#include <vector>

#include "safety/domain.h"
#include "store/ops/domains.h"
#include "store/ops/membership.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

constexpr std::int64_t kDay = 86'400;

std::int64_t day_of(std::int64_t t) { return t / kDay - ((t % kDay) < 0 ? 1 : 0); }

std::int64_t day_start(std::int64_t day) {
    if (day > INT64_MAX / kDay) return INT64_MAX;
    if (day < INT64_MIN / kDay) return INT64_MIN;
    return day * kDay;
}

}  // namespace

std::string_view address_host(std::string_view address) {
    std::string_view a = unicode_trim(address);
    while (!a.empty() && (a.front() == '<' || a.front() == '>')) a.remove_prefix(1);
    while (!a.empty() && (a.back() == '<' || a.back() == '>')) a.remove_suffix(1);
    const std::size_t at = a.rfind('@');
    if (at == std::string_view::npos) return {};
    return a.substr(at + 1);
}

std::string registrable_domain_or_empty(std::string_view host) {
    if (host.empty()) return {};
    return safety::domain::registrable_domain(host).value_or("");
}

std::string from_domain(bool vouched, std::string_view from_addr) {
    if (!vouched) return {};
    std::string_view host = address_host(from_addr);
    if (registrable_domain_or_empty(host).empty()) return {};
    host = unicode_trim(host);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return unicode_lower(host);
}

std::string sender_domain_of(bool vouched, std::string_view from_addr) {
    if (!vouched) return {};
    return registrable_domain_or_empty(address_host(from_addr));
}

Expected<std::optional<MessageSourceRef>> message_source_ref(Connection& conn,
                                                             std::int64_t message_id) {
    MessageSourceRef ref;
    std::int64_t blob = 0;
    {
        auto st = conn.cached("SELECT account_id, message_id_hdr, blob_id FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row || (*st)->is_null(2)) return std::optional<MessageSourceRef>();
        ref.account_id = (*st)->int64(0);
        if (!(*st)->is_null(1)) ref.message_id_hdr = (*st)->text(1);
        blob = (*st)->int64(2);
    }
    auto st = conn.cached(
        "SELECT hash FROM blob_small WHERE id = ?1 UNION ALL SELECT hash FROM blob_pack WHERE id = "
        "?1 LIMIT 1");
    if (!st) return pass(st);
    (*st)->bind(1, blob);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<MessageSourceRef>();
    const auto hash = (*st)->blob(0);
    if (hash.size() != ref.hash.size()) {
        return fail(CoreError::internal("blob " + std::to_string(blob) + " hash is " +
                                        std::to_string(hash.size()) + " bytes"));
    }
    std::memcpy(ref.hash.data(), hash.data(), hash.size());
    ref.message_id = message_id;
    return std::optional<MessageSourceRef>(std::move(ref));
}

Expected<std::optional<std::int64_t>> message_blob_id(Connection& conn, std::int64_t message_id) {
    auto st = conn.cached("SELECT blob_id FROM message WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row || (*st)->is_null(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*st)->int64(0));
}

Expected<std::optional<std::int64_t>> nearest_clean_received(Connection& conn,
                                                             std::string_view domain,
                                                             std::int64_t day,
                                                             std::int64_t excluded) {
    static constexpr const char* kBefore =
        "SELECT m2.received FROM (\n"
        "                    SELECT id, risk_level, spam_band, received FROM message\n"
        "                    WHERE sender_domain = ?1 AND sender_domain != '' AND received > 0\n"
        "                      AND received < ?2 AND id != ?3\n"
        "                    ORDER BY received DESC LIMIT 8) m2\n"
        "                 WHERE m2.risk_level = 0 AND m2.spam_band = 0 AND NOT EXISTS (\n"
        "                SELECT 1 FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id\n"
        "                WHERE mm.message_id = m2.id AND mm.hidden = 0 AND b.role IN ('trash', "
        "'junk')) LIMIT 1";
    static constexpr const char* kAfter =
        "SELECT m2.received FROM (\n"
        "                    SELECT id, risk_level, spam_band, received FROM message\n"
        "                    WHERE sender_domain = ?1 AND sender_domain != '' AND received >= ?2\n"
        "                      AND id != ?3\n"
        "                    ORDER BY received ASC LIMIT 8) m2\n"
        "                 WHERE m2.risk_level = 0 AND m2.spam_band = 0 AND NOT EXISTS (\n"
        "                SELECT 1 FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id\n"
        "                WHERE mm.message_id = m2.id AND mm.hidden = 0 AND b.role IN ('trash', "
        "'junk')) LIMIT 1";
    const std::pair<const char*, std::int64_t> probes[] = {
        {kBefore, day_start(day)}, {kAfter, day == INT64_MAX ? INT64_MAX : day_start(day + 1)}};
    for (const auto& [sql, bound] : probes) {
        auto st = conn.cached(sql);
        if (!st) return pass(st);
        (*st)->bind(1, domain).bind(2, bound).bind(3, excluded);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) return std::optional<std::int64_t>((*st)->int64(0));
    }
    return std::optional<std::int64_t>();
}

Expected<void> refresh_domain_day_rows(WriteCtx& ctx, std::int64_t message_id) {
    std::string domain;
    std::int64_t received = 0;
    {
        auto st = ctx.conn.cached(
            "SELECT sender_domain, received FROM message WHERE id = ?1 AND sender_domain != ''");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return {};
        domain = (*st)->text(0);
        received = (*st)->int64(1);
    }
    if (received < 1) return {};
    auto first = nearest_clean_received(ctx.conn, domain, day_of(received), message_id);
    if (!first) return pass(first);
    if (!*first) return {};
    const std::int64_t day2 = day_of(**first);
    auto second = nearest_clean_received(ctx.conn, domain, day2, message_id);
    if (!second) return pass(second);
    if (*second) return {};
    std::vector<std::int64_t> ids;
    {
        auto st = ctx.conn.cached(
            "SELECT id FROM message WHERE sender_domain = ?1 AND sender_domain != ''\n"
            "            AND received >= ?2 AND received < ?3 AND id != ?4\n"
            "         ORDER BY received DESC LIMIT ?5");
        if (!st) return pass(st);
        const std::int64_t start = day_start(day2);
        (*st)->bind(1, domain).bind(2, start).bind(3, start > INT64_MAX - kDay ? INT64_MAX : start + kDay);
        (*st)->bind(4, message_id).bind(5, kDomainDayRows);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            ids.push_back((*st)->int64(0));
        }
    }
    return refresh_message_rows(ctx, ids);
}

namespace ops {

Expected<void> update_sender_fields(WriteCtx& ctx, std::int64_t message_id, bool vouched,
                                    std::int64_t received) {
    std::string from_addr;
    bool had_received = false;
    {
        auto st = ctx.conn.cached("SELECT from_addr, received FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return {};
        from_addr = (*st)->text(0);
        had_received = (*st)->int64(1) > 0;
    }
    const std::string domain = sender_domain_of(vouched, from_addr);
    const std::string host = from_domain(vouched, from_addr);
    {
        auto st = ctx.conn.cached(
            "UPDATE message SET sender_vouched = ?2, sender_domain = ?3, sender_from_domain = ?4, "
            "received = CASE WHEN received > 0 THEN received WHEN ?5 > 0 THEN ?5 ELSE date END "
            "WHERE id = ?1 AND (sender_vouched != ?2 OR sender_domain != ?3 OR sender_from_domain "
            "!= ?4 OR received = 0)");
        if (!st) return pass(st);
        (*st)->bind(1, message_id).bind(2, vouched ? 1 : 0).bind(3, domain).bind(4, host);
        (*st)->bind(5, received);
        auto changed = (*st)->run();
        if (!changed) return pass(changed);
        if (*changed == 0) return {};
    }
    auto meta = load_message_meta(ctx.conn, message_id);
    if (!meta) return pass(meta);
    if (*meta) {
        if (!had_received && (*meta)->received > 0) {
            if (auto r = redate_message(ctx, **meta); !r) return r;
        }
        if (auto r = note_message_changed(ctx, **meta); !r) return r;
    }
    if (vouched) return refresh_domain_day_rows(ctx, message_id);
    return {};
}

}  // namespace ops

}  // namespace fm::store
