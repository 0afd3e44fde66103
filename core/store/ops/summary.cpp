#include "store/ops/summary.h"

#include <unordered_set>

#include "store/ops/domains.h"
#include "store/ops/membership.h"
#include "store/ops/sender_names.h"
#include "store/text_cut.h"
#include "store/text_fold.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// Runs of Unicode white space become one space; none at either end.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending = false;
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(text.size());
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
        if (c >= 0 && u_isUWhiteSpace(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out.push_back(' ');
        pending = false;
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

}  // namespace

Expected<std::vector<SummaryRow>> message_summary(Connection& conn,
                                                  std::span<const std::int64_t> ids) {
    std::vector<SummaryRow> rows;
    rows.reserve(ids.size());
    SenderDomainCache known_cache;
    std::optional<std::unordered_set<std::string>> own;
    for (const std::int64_t id : ids) {
        if (id >= 0) {
            auto st = conn.cached(
                "SELECT m.account_id, m.thread_id, m.date, m.from_name, m.from_addr, m.subject, "
                "m.snippet, m.flags, m.has_attachments, m.risk_level, m.risk_reasons, m.spam_band, "
                "CASE WHEN m.spam_band = 1 THEN (SELECT kind FROM spam_reason WHERE message_id = "
                "?1 AND rank = 0) END, CASE WHEN m.spam_band = 1 THEN (SELECT detail FROM "
                "spam_reason WHERE message_id = ?1 AND rank = 0) END, CASE WHEN "
                "m.sender_from_domain != '' AND m.risk_level = 0 AND m.spam_band = 0 AND NOT "
                "EXISTS (SELECT 1 FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id "
                "WHERE mm.message_id = m.id AND mm.hidden = 0 AND b.role IN ('trash', 'junk')) "
                "THEN m.sender_from_domain END, m.sender_domain, m.received FROM message m WHERE "
                "m.id = ?1");
            if (!st) return pass(st);
            Statement& s = **st;
            s.bind(1, id);
            auto found = s.step();
            if (!found) return pass(found);
            if (!*found) continue;
            SummaryRow r;
            r.id = id;
            r.account_id = s.int64(0);
            r.thread_id = s.int64(1);
            r.date = s.int64(2);
            r.from_name = s.text(3);
            r.from_addr = s.text(4);
            r.subject = s.text(5);
            r.snippet = s.text(6);
            r.flags = static_cast<std::uint32_t>(s.int64(7));
            r.has_attachments = s.int64(8) != 0;
            r.risk_level = static_cast<std::uint8_t>(s.int64(9));
            r.risk_reasons = static_cast<std::uint64_t>(s.int64(10));
            r.spam_band = static_cast<std::uint8_t>(s.int64(11));
            if (!s.is_null(12) && !s.is_null(13))
                r.spam_reason = {{static_cast<std::uint8_t>(s.int64(12) & 0xFF), s.text(13)}};
            r.thread_unread = (r.flags & message_flag::kSeen) == 0 ? 1 : 0;
            r.participants.push_back(sender_label(r.from_name, r.from_addr));
            r.thread_has_attachments = r.has_attachments;
            r.thread_flagged = (r.flags & message_flag::kFlagged) != 0;
            std::optional<std::string> candidate;
            if (!s.is_null(14)) candidate = s.text(14);
            const std::string sender_domain = s.text(15);
            const std::int64_t received = s.int64(16);
            if (candidate && !sender_domain.empty() && !is_provider_domain(sender_domain)) {
                if (!own) {
                    own.emplace();
                    if (auto loaded = collect_own_domains(conn, *own); !loaded) return pass(loaded);
                }
                if (!own->contains(sender_domain)) {
                    auto known =
                        sender_domain_known(known_cache, conn, sender_domain, *candidate, received);
                    if (!known) return pass(known);
                    if (*known) {
                        r.new_sender_domain = *candidate;
                        r.aux_flag = classify_sender_name(r.from_name, r.from_addr, sender_domain);
                    }
                }
            }
            rows.push_back(std::move(r));
            continue;
        }
        auto st = conn.cached(
            "SELECT d.account_id, d.subject, substr(d.text, 1, 600), d.updated_at, "
            "COALESCE(i.name, ''), COALESCE(i.address, ''), EXISTS (SELECT 1 FROM draft_attachment "
            "a WHERE a.draft_id = d.id AND a.content_id IS NULL) FROM draft d LEFT JOIN identity "
            "i ON i.id = d.identity_id WHERE d.id = ?1");
        if (!st) return pass(st);
        Statement& s = **st;
        s.bind(1, -id);
        auto found = s.step();
        if (!found) return pass(found);
        if (!*found) continue;
        SummaryRow r;
        r.id = id;
        r.account_id = s.int64(0);
        r.subject = s.text(1);
        r.snippet = cut_chars(collapse_white_space(s.text_view(2)), kDraftSnippetChars);
        r.date = s.int64(3);
        r.from_name = s.text(4);
        r.from_addr = s.text(5);
        r.flags = message_flag::kSeen | message_flag::kDraft;
        r.has_attachments = s.int64(6) != 0;
        r.thread_has_attachments = r.has_attachments;
        r.participants.push_back(sender_label(r.from_name, r.from_addr));
        rows.push_back(std::move(r));
    }
    return rows;
}

}  // namespace fm::store
