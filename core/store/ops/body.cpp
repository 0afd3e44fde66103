#include "store/ops/body.h"

#include "store/blob_jobs.h"
#include "store/ops/insert_message.h"
#include "store/ops/membership.h"
#include "store/ops/privacy.h"

namespace fm::store::ops {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

// Counts a message's first body in the privacy statistics.
Expected<void> count_privacy(WriteCtx& ctx, std::int64_t message_id, const BodyInfo& info) {
    std::string from_addr;
    {
        auto st = ctx.conn.cached("SELECT body_state, risk_checked, from_addr FROM message WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row || (*st)->int64(0) != 0 || (*st)->int64(1) == 0) return {};
        from_addr = (*st)->text(2);
    }
    auto enabled = privacy_report_enabled(ctx.conn);
    if (!enabled) return pass(enabled);
    if (!*enabled) return {};
    const std::int64_t day = local_day_number(ctx.clock);
    if (info.tracker_count > 0) {
        std::string domain = privacy_stat_domain(from_addr);
        if (!domain.empty()) {
            auto allowed = privacy_domain_allowed(ctx.conn, day, domain);
            if (!allowed) return pass(allowed);
            if (!*allowed) domain.clear();
        }
        if (auto r = add_privacy_stat(ctx.conn, day, 1, domain, info.tracker_count); !r) return r;
        if (auto r = add_privacy_stat(ctx.conn, day, 2, "", 1); !r) return r;
    }
    if (info.remote_content_count > 0) {
        if (auto r = add_privacy_stat(ctx.conn, day, 3, "", 1); !r) return r;
    }
    return prune_privacy_stats(ctx.conn, ctx.clock);
}

}  // namespace

Expected<std::int64_t> store_message_body(WriteCtx& ctx, std::int64_t message_id,
                                          const PreparedBlob& source, const BodyInfo& info) {
    auto meta = load_message_meta(ctx.conn, message_id);
    if (!meta) return pass(meta);
    if (!*meta) return fail(ErrorCode::NotFound, "message " + std::to_string(message_id));
    auto blob = write_blob(ctx, source, ctx.clock);
    if (!blob) return blob;
    if (info.tracker_count > 0 || info.remote_content_count > 0) {
        if (auto r = count_privacy(ctx, message_id, info); !r) return pass(r);
    }
    {
        auto st = ctx.conn.cached(
            "UPDATE message SET blob_id = ?2, body_state = 1, index_state = 0, index_gen = "
            "index_gen + 1, snippet = COALESCE(?3, snippet), has_attachments = COALESCE(?4, "
            "has_attachments) WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message_id).bind(2, *blob);
        if (info.snippet) {
            (*st)->bind(3, clip_snippet(*info.snippet));
        } else {
            (*st)->bind_null(3);
        }
        (*st)->bind(4, info.has_attachments
                           ? std::optional<std::int64_t>(*info.has_attachments ? 1 : 0)
                           : std::nullopt);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    raise_index_flag(ctx);
    if ((*meta)->snoozed_until || (*meta)->mailbox_count > 0) {
        if (auto r = note_message_changed(ctx, **meta); !r) return pass(r);
    }
    return *blob;
}

}  // namespace fm::store::ops
