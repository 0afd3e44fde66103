#include "sync/selection.h"

namespace fm::sync::account {

const Selection* current_selection(const imap::session::Connection& c,
                                   const std::optional<Selection>& selection) {
    if (!selection || !c.selected_name || *c.selected_name != selection->name) return nullptr;
    return &*selection;
}

asio::awaitable<imap::Result<imap::session::MailboxSelection>> select_mailbox(
    imap::session::Connection& c, std::optional<Selection>& selection,
    const MailboxRecord& mailbox, std::optional<imap::session::QresyncState> previous,
    bool read_only) {
    imap::session::SelectOptions options;
    options.read_only = read_only;
    if (previous && imap::session::has_qresync_enabled(c)) options.qresync = std::move(previous);
    std::string name = mailbox.server_name.empty() ? mailbox.path : mailbox.server_name;
    auto r = co_await imap::session::select(c, name, std::move(options));
    if (!r) co_return std::unexpected(std::move(r.error()));
    // A server may answer SELECT with [READ-ONLY]: that selection cannot write.
    selection = Selection{mailbox.id, r->uidvalidity, !r->read_only, std::move(name)};
    co_return std::move(*r);
}

asio::awaitable<imap::Result<std::uint32_t>> ensure_examined(
    imap::session::Connection& c, std::optional<Selection>& selection,
    const MailboxRecord& mailbox, std::optional<imap::session::QresyncState> previous) {
    if (auto* now = current_selection(c, selection); now && now->mailbox_id == mailbox.id)
        co_return now->uidvalidity;
    auto r = co_await select_mailbox(c, selection, mailbox, std::move(previous), true);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return r->uidvalidity;
}

asio::awaitable<imap::Result<std::uint32_t>> ensure_selected_writable(
    imap::session::Connection& c, std::optional<Selection>& selection,
    const MailboxRecord& mailbox, std::optional<imap::session::QresyncState> previous) {
    if (auto* now = current_selection(c, selection);
        now && now->mailbox_id == mailbox.id && now->writable)
        co_return now->uidvalidity;
    auto r = co_await select_mailbox(c, selection, mailbox, std::move(previous), false);
    if (!r) co_return std::unexpected(std::move(r.error()));
    co_return r->uidvalidity;
}

}  // namespace fm::sync::account
