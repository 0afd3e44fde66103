#include "store/folders/model.h"

#include "store/op_payload.h"
#include "store/ops/domains.h"
#include "store/ops/mailboxes.h"
#include "store/ops/membership.h"
#include "store/store.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

constexpr std::int64_t kCreateMailboxKind = 7;

MailboxRecord mailbox_record(Statement& st) {
    MailboxRecord r;
    r.id = st.int64(0);
    r.account_id = st.int64(1);
    r.path = st.text(2);
    if (!st.is_null(3)) r.delimiter = read::first_character(st.text_view(3));
    r.role = st.is_null(4) ? kNoRole : role_from_name(st.text_view(4));
    r.server_state = st.int64(5);
    return r;
}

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

bool sent_or_drafts(std::uint8_t role) {
    return role == mailbox_role::kSent || role == mailbox_role::kDrafts;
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

Expected<std::optional<MailboxRecord>> load_mailbox(Connection& conn, std::int64_t mailbox_id) {
    auto st = conn.cached(
        "SELECT id, account_id, path, delimiter, role, server_state FROM mailbox WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return std::optional<MailboxRecord>();
    return std::optional<MailboxRecord>(mailbox_record(**st));
}

Expected<std::vector<MailboxRecord>> account_mailboxes(Connection& conn, std::int64_t account_id) {
    auto st = conn.cached(
        "SELECT id, account_id, path, delimiter, role, server_state FROM mailbox\n"
        "             WHERE account_id = ?1 ORDER BY path");
    if (!st) return pass(st);
    (*st)->bind(1, account_id);
    std::vector<MailboxRecord> out;
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        out.push_back(mailbox_record(**st));
    }
    return out;
}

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

Expected<void> set_mailbox_role(WriteCtx& ctx, std::int64_t mailbox_id, std::uint8_t role) {
    const std::uint8_t code = role <= mailbox_role::kFlagged ? role : kNoRole;
    auto cached = ctx.caches.mailboxes.find(mailbox_id);
    const std::uint8_t old_code = cached != ctx.caches.mailboxes.end() ? cached->second.role : kNoRole;
    {
        auto st = ctx.conn.cached("UPDATE mailbox SET role = ?2 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id);
        if (code == kNoRole) {
            (*st)->bind_null(2);
        } else {
            (*st)->bind(2, role_text(code));
        }
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    if (cached != ctx.caches.mailboxes.end()) {
        const bool was_inbox = cached->second.role_is_inbox;
        cached->second.role = code;
        cached->second.role_is_inbox = code == mailbox_role::kInbox;
        if (was_inbox != cached->second.role_is_inbox) {
            ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
        }
        ctx.changed_mailboxes.insert(mailbox_id);
    }
    if (sent_or_drafts(code) != sent_or_drafts(old_code)) {
        if (auto r = ops::redate_mailbox(ctx, mailbox_id, code); !r) return r;
    }
    if (code == mailbox_role::kSent) {
        // Counted by folder: the contact counts add up, so recounting every
        // sent folder would count the other sent folders' mail twice.
        if (auto r = record_correspondent_domains(ctx, std::nullopt, mailbox_id); !r) return r;
        if (auto r = add_sent_contacts(ctx, std::nullopt, mailbox_id, 0); !r) return r;
    }
    return {};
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
