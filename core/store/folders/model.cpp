#include "store/folders/model.h"

#include "store/op_payload.h"
#include "store/ops/membership.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

constexpr std::int64_t kCreateMailboxKind = 7;

// The first queued CreateMailbox of the account for the folder, oldest
// first: (id, state).
Expected<std::optional<std::pair<std::int64_t, std::int64_t>>> first_create(
    Connection& conn, std::int64_t account_id, std::int64_t mailbox_id) {
    auto st = conn.cached(
        "SELECT id, state, payload_json FROM pending_op WHERE account_id = ?1 AND kind = ?2 "
        "ORDER BY id");
    if (!st) return pass(st);
    (*st)->bind(1, account_id).bind(2, kCreateMailboxKind);
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        auto op = actions::decode_op_payload((*st)->text_view(2));
        if (!op) continue;
        const auto* create = std::get_if<wire_op::CreateMailbox>(&*op);
        if (create != nullptr && create->mailbox == mailbox_id) {
            return std::optional<std::pair<std::int64_t, std::int64_t>>(
                std::pair{(*st)->int64(0), (*st)->int64(1)});
        }
    }
    return std::optional<std::pair<std::int64_t, std::int64_t>>();
}

}  // namespace

Expected<bool> account_folder_model(Connection& conn, std::int64_t account_id) {
    auto st = conn.cached("SELECT folder_model FROM account WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    return *row && !(*st)->is_null(0) && (*st)->int64(0) == 1;
}

Expected<std::optional<std::int64_t>> cached_folder_model(WriteCtx& ctx, std::int64_t account_id) {
    auto known = ctx.folder_models.find(account_id);
    if (known == ctx.folder_models.end()) {
        auto label = account_folder_model(ctx.conn, account_id);
        if (!label) return pass(label);
        known = ctx.folder_models.emplace(account_id, *label).first;
    }
    if (!known->second) return std::optional<std::int64_t>();
    return actions::role_mailbox(ctx.caches.mailboxes, account_id, mailbox_role::kAll);
}

std::uint8_t role_column(std::optional<std::string_view> role) {
    return role ? role_from_name(*role) : kNoRole;
}

namespace folders {

Expected<std::optional<std::int64_t>> queued_create_op(Connection& conn, std::int64_t account_id,
                                                       std::int64_t mailbox_id) {
    auto found = first_create(conn, account_id, mailbox_id);
    if (!found) return pass(found);
    if (!*found) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>((*found)->first);
}

Expected<bool> create_started(Connection& conn, std::int64_t account_id, std::int64_t mailbox_id) {
    auto found = first_create(conn, account_id, mailbox_id);
    if (!found) return pass(found);
    return !*found || (*found)->second != 0;
}

}  // namespace folders

namespace actions {

std::optional<std::int64_t> role_mailbox(const MailboxMap& mailboxes, std::int64_t account_id,
                                         std::uint8_t role) {
    std::optional<std::int64_t> first;
    for (const auto& [id, m] : mailboxes) {
        if (m.account_id == account_id && m.role == role && (!first || id < *first)) first = id;
    }
    return first;
}

std::uint8_t mailbox_role(const MailboxMap& mailboxes, std::int64_t mailbox_id) {
    const auto it = mailboxes.find(mailbox_id);
    return it == mailboxes.end() ? kNoRole : it->second.role;
}

}  // namespace actions

}  // namespace fm::store
