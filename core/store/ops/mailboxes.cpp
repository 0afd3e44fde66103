#include "store/ops/mailboxes.h"

#include "base/utf8.h"
#include "store/folders/model.h"
#include "store/ops/domains.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/membership.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

constexpr std::string_view kRoleTexts[] = {"inbox", "sent",    "drafts", "trash",
                                           "junk",  "archive", "all",    "flagged"};

bool sent_or_drafts(std::optional<std::string_view> role) {
    return role && (*role == "sent" || *role == "drafts");
}

}  // namespace

std::string_view role_text(std::uint8_t role) {
    return role < std::size(kRoleTexts) ? kRoleTexts[role] : std::string_view();
}

std::optional<std::int64_t> first_mailbox_with_role(const WriterCaches& caches,
                                                    std::int64_t account_id, std::uint8_t role) {
    return actions::role_mailbox(caches.mailboxes, account_id, role);
}

Expected<std::string> mailbox_server_name(Connection& conn, std::int64_t mailbox_id) {
    auto st = conn.cached(
        "SELECT coalesce(server_name, CASE WHEN server_state = 2 THEN server_path END, path) "
        "FROM mailbox WHERE id = ?1");
    if (!st) return pass(st);
    (*st)->bind(1, mailbox_id);
    auto row = (*st)->step();
    if (!row) return pass(row);
    if (!*row) return fail(ErrorCode::NotFound, "mailbox " + std::to_string(mailbox_id));
    std::string name = (*st)->text(0);
    (*st)->reset();
    return name;
}

namespace ops {

Expected<std::int64_t> upsert_mailbox(WriteCtx& ctx, std::int64_t account_id,
                                      const MailboxSpec& spec, bool replan_sent) {
    auto local = lookup_account_kind(ctx.caches.account_is_local, account_id);
    if (!local) return pass(local);
    const std::optional<std::string_view> new_role =
        spec.role && *spec.role < std::size(kRoleTexts)
            ? std::optional<std::string_view>(kRoleTexts[*spec.role])
            : std::nullopt;
    bool existed = false;
    std::optional<std::string> old_role;
    {
        auto st = ctx.conn.cached("SELECT role FROM mailbox WHERE account_id = ?1 AND path = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, spec.path);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) {
            existed = true;
            if (!(*st)->is_null(0)) old_role = (*st)->text(0);
        }
    }
    const bool server_account = !*local;
    const bool watch = replan_sent && server_account &&
                       (new_role == std::optional<std::string_view>("sent") || old_role == "sent");
    const auto sent_before =
        watch ? first_mailbox_with_role(ctx.caches, account_id, mailbox_role::kSent) : std::nullopt;
    std::int64_t id = 0;
    {
        // Two statements rather than one upsert: inside an upsert, SQLite
        // lets the outer statement's conflict handling override the "OR
        // IGNORE" of the trash-memory triggers, so listing a trash folder a
        // second time would fail on the row the first listing remembered.
        auto st = ctx.conn.cached(
            existed ? "UPDATE mailbox SET delimiter = ?3, role = ?4, is_subscribed = ?5, "
                      "server_state = CASE WHEN server_state IN (2, 3) THEN server_state ELSE 0 "
                      "END, server_name = CASE WHEN ?7 THEN ?6 ELSE server_name END WHERE "
                      "account_id = ?1 AND path = ?2 RETURNING id"
                    : "INSERT INTO mailbox (account_id, path, delimiter, role, is_subscribed, "
                      "server_name) VALUES (?1, ?2, ?3, ?4, ?5, CASE WHEN ?7 THEN ?6 END) "
                      "RETURNING id");
        if (!st) return pass(st);
        (*st)->bind(1, account_id).bind(2, spec.path);
        if (spec.delimiter) {
            std::string d;
            fm::text::append_utf8(d, *spec.delimiter);
            (*st)->bind(3, std::string_view(d));
        } else {
            (*st)->bind_null(3);
        }
        if (new_role) {
            (*st)->bind(4, *new_role);
        } else {
            (*st)->bind_null(4);
        }
        (*st)->bind(5, spec.is_subscribed ? 1 : 0);
        // A listed name equal to the path is not stored: the path stands for it.
        if (spec.server_name && *spec.server_name != spec.path) {
            (*st)->bind(6, std::string_view(*spec.server_name));
        } else {
            (*st)->bind_null(6);
        }
        (*st)->bind(7, spec.server_name ? 1 : 0);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) return fail(sqlite_error("Query returned no rows"));
        id = (*st)->int64(0);
        while (*row) {
            row = (*st)->step();
            if (!row) return pass(row);
        }
    }
    const bool was_inbox = old_role == "inbox";
    const bool is_inbox = new_role == std::optional<std::string_view>("inbox");
    if (was_inbox != is_inbox) ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
    const bool role_changed =
        !existed || (old_role ? std::optional<std::string_view>(*old_role) : std::nullopt) != new_role;
    if (role_changed) {
        // The job's changed-mailbox set holds mailbox ids (see delete_mailbox).
        ctx.changed_mailboxes.insert(id);
        if (existed) {
            const bool was = sent_or_drafts(old_role ? std::optional<std::string_view>(*old_role) : std::nullopt);
            const bool now = sent_or_drafts(new_role);
            if (was != now) {
                if (auto r = redate_mailbox(ctx, id, spec.role.value_or(kNoRole)); !r) return pass(r);
            }
            if (new_role == std::optional<std::string_view>("sent")) {
                if (auto r = record_correspondent_domains(ctx, std::nullopt, id); !r) return pass(r);
                if (auto r = add_sent_contacts(ctx, std::nullopt, id, 0); !r) return pass(r);
            }
        }
    }
    WriterCaches::Mailbox entry;
    entry.account_id = account_id;
    entry.role = spec.role && *spec.role < std::size(kRoleTexts) ? *spec.role : kNoRole;
    entry.account_is_local = *local;
    entry.role_is_inbox = is_inbox;
    entry.path_is_inbox = spec.path == "inbox";
    ctx.caches.mailboxes[id] = entry;
    if (watch && first_mailbox_with_role(ctx.caches, account_id, mailbox_role::kSent) != sent_before) {
        if (auto r = actions::replan_sent_local(ctx, account_id, true); !r) return pass(r);
    }
    return id;
}

Expected<void> ignore_uids(Connection& conn, std::int64_t mailbox_id,
                           std::span<const std::uint32_t> uids) {
    if (uids.empty()) return {};
    auto st = conn.cached("INSERT OR IGNORE INTO mailbox_ignored_uid (mailbox_id, uid) VALUES (?1, ?2)");
    if (!st) return pass(st);
    for (const std::uint32_t uid : uids) {
        (*st)->reset();
        (*st)->bind(1, mailbox_id).bind(2, static_cast<std::int64_t>(uid));
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    return {};
}

}  // namespace ops

}  // namespace fm::store
