#include "store/spam_state.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

Expected<bool> exists(Connection& conn, const char* sql, std::int64_t id) {
    auto st = conn.cached(sql);
    if (!st) return pass(st);
    (*st)->bind(1, id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    return *row && (*st)->int64(0) != 0;
}

constexpr std::uint8_t kSuspected = 1;

}  // namespace

Expected<std::optional<std::uint8_t>> spam_band(Connection& conn, std::int64_t message_id) {
    auto st = conn.cached("SELECT spam_band FROM message WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<std::uint8_t>();
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>((*st)->int64(0)));
}

Expected<void> set_spam_band(WriteCtx& ctx, std::int64_t message_id, std::uint8_t old_band,
                             std::uint8_t new_band) {
    auto st = ctx.conn.cached("UPDATE message SET spam_band = ?2 WHERE id = ?1 RETURNING flags");
    if (!st) return pass(st);
    (*st)->bind(1, message_id);
    (*st)->bind(2, std::int64_t{new_band});
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return {};
    const auto flags = static_cast<std::uint32_t>((*st)->int64(0));
    (*st)->reset();
    note_message_change(ctx, 0, flags, message_id);
    if ((old_band == kSuspected) != (new_band == kSuspected)) {
        ctx.mail_events.push_back(MailEvent::review_changed(std::nullopt, message_id, new_band == kSuspected));
    }
    return {};
}

Expected<bool> in_junk(Connection& conn, std::int64_t message_id) {
    return exists(conn,
                  "SELECT EXISTS (SELECT 1 FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id\n"
                  "               WHERE mm.message_id = ?1 AND mm.state != 1 AND b.role = 'junk')",
                  message_id);
}

Expected<bool> has_other_spam_training(Connection& conn, std::int64_t message_id) {
    return exists(conn,
                  "SELECT EXISTS (SELECT 1 FROM spam_train WHERE message_id = ?1 AND source != 4)\n"
                  "    OR EXISTS (SELECT 1 FROM spam_label WHERE message_id = ?1 AND source != 4)",
                  message_id);
}

namespace state_sync {

Expected<bool> sync_enabled(Connection& conn) {
    auto st = conn.cached("SELECT value FROM state_sync_meta WHERE key = 'sync_enabled'");
    if (!st) return pass(st);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return false;
    const auto value = (*st)->blob(0);
    const bool on = value.size() == 1 && value[0] == '1';
    (*st)->reset();
    return on;
}

// The settings-sync outbox and its clock are not part of this store yet:
// with sync switched on nothing is queued either, and the callers see that
// in the answers (false: nothing queued).
Expected<void> queue_change(WriteCtx& ctx, std::uint8_t, std::string_view, bool, std::optional<std::string>) {
    auto on = sync_enabled(ctx.conn);
    if (!on) return pass(on);
    return {};
}

Expected<bool> queue_ham_decision(WriteCtx& ctx, std::int64_t) {
    auto on = sync_enabled(ctx.conn);
    if (!on) return pass(on);
    return false;
}

Expected<bool> withdraw_ham_decision(WriteCtx& ctx, std::int64_t) {
    auto on = sync_enabled(ctx.conn);
    if (!on) return pass(on);
    return false;
}

}  // namespace state_sync

}  // namespace fm::store
