#include "imap/mailbox_commands.h"

#include <algorithm>

#include "imap/capabilities.h"
#include "imap/text_internal.h"

namespace fm::imap::session {
namespace {

wire::Tagged as_tagged(const Completion& c) {
    return wire::Tagged{c.tag, c.status, c.code, c.text};
}

asio::awaitable<Result<void>> run_and_queue(Connection& c, command::Command cmd) {
    auto done = co_await run_command(c, std::move(cmd));
    if (!done) co_return std::unexpected(std::move(done.error()));
    queue_unsolicited(c.session, std::move(done->untagged));
    co_return Result<void>{};
}

void take_code(MailboxSelection& out, const wire::ResponseCode& code, bool& have_validity) {
    using K = wire::ResponseCode::Kind;
    switch (code.kind) {
        case K::HighestModSeq:
            out.highest_mod_seq = code.number;
            break;
        case K::NoModSeq:
            out.no_mod_seq = true;
            break;
        case K::PermanentFlags:
            out.permanent_flags = code.names;
            break;
        case K::UidNext:
            out.uidnext = std::uint32_t(code.number);
            break;
        case K::UidValidity:
            out.uidvalidity = std::uint32_t(code.number);
            have_validity = true;
            break;
        case K::Unseen:
            out.unseen = std::uint32_t(code.number);
            break;
        default:
            break;
    }
}

bool status_name_matches(std::string_view requested, std::string_view sent) {
    if (requested == sent) return true;
    return iequals(requested, "INBOX") && sent == "INBOX";
}

}  // namespace

asio::awaitable<Result<void>> capability(Connection& c) {
    auto done = co_await run_command(c, command::Command::create("CAPABILITY"));
    if (!done) co_return std::unexpected(std::move(done.error()));
    std::vector<wire::Untagged> rest;
    const std::vector<std::string>* names = nullptr;
    for (auto& u : done->untagged) {
        if (auto* caps = std::get_if<wire::Capabilities>(&u))
            names = &caps->names;
        else
            rest.push_back(std::move(u));
    }
    if (names != nullptr) c.session.capabilities = CapabilitySet::from_names(*names);
    queue_unsolicited(c.session, std::move(rest));
    co_return Result<void>{};
}

asio::awaitable<Result<void>> noop(Connection& c) {
    co_return co_await run_and_queue(c, command::Command::create("NOOP"));
}

asio::awaitable<Result<MailboxSelection>> select(Connection& c, std::string mailbox,
                                                 SelectOptions options) {
    if (options.qresync && !has_qresync_enabled(c))
        co_return std::unexpected(Error::unsupported("QRESYNC"));
    const bool condstore = !options.qresync && has_condstore(c.session.capabilities) &&
                           !has_capability(c.enabled, "CONDSTORE") &&
                           !has_capability(c.enabled, "QRESYNC");
    std::optional<command::QresyncParams> params;
    if (options.qresync) {
        const auto& q = *options.qresync;
        params =
            command::QresyncParams{q.uid_validity, q.highest_mod_seq, q.known_uids, q.seq_match};
    }
    auto done = co_await run_command(
        c, command::select_command(mailbox, options.read_only, condstore, params));
    if (!done) {
        Error& e = done.error();
        if (e.kind() == Error::Kind::No || e.kind() == Error::Kind::Bad) {
            c.selected_name.reset();
            c.session.selected.reset();
            c.state = ProtocolState::Authenticated;
        }
        co_return std::unexpected(std::move(e));
    }
    auto& list = done->untagged;
    // Everything up to the last [CLOSED] still concerns the mailbox we left.
    std::size_t start = 0;
    for (std::size_t i = list.size(); i > 0; --i) {
        auto* st = std::get_if<wire::StatusResponse>(&list[i - 1]);
        if (st && st->code && st->code->kind == wire::ResponseCode::Kind::Closed) {
            start = i;
            break;
        }
    }
    if (start > 0) {
        std::vector<wire::Untagged> old(
            std::make_move_iterator(list.begin()),
            std::make_move_iterator(list.begin() + std::ptrdiff_t(start)));
        queue_unsolicited(c.session, std::move(old));
    }
    MailboxSelection out;
    out.name = mailbox;
    out.read_only = options.read_only;
    bool have_validity = false;
    for (std::size_t i = start; i < list.size(); ++i) {
        auto& u = list[i];
        if (auto* st = std::get_if<wire::StatusResponse>(&u)) {
            if (st->code) take_code(out, *st->code, have_validity);
        } else if (auto* e = std::get_if<wire::Exists>(&u)) {
            out.exists = e->count;
        } else if (auto* r = std::get_if<wire::Recent>(&u)) {
            out.recent = r->count;
        } else if (auto* f = std::get_if<wire::Flags>(&u)) {
            out.flags = std::move(f->names);
        } else if (auto* v = std::get_if<wire::Vanished>(&u)) {
            uidset::from_ranges(out.vanished, v->uids);
        } else if (auto* fetch = std::get_if<wire::Fetch>(&u)) {
            if (fetch->record) out.changed.push_back(std::move(fetch->record));
        }
    }
    if (done->code) {
        if (done->code->kind == wire::ResponseCode::Kind::ReadOnly) out.read_only = true;
        if (done->code->kind == wire::ResponseCode::Kind::ReadWrite) out.read_only = false;
    }
    if (!have_validity) co_return std::unexpected(Error::protocol("SELECT without UIDVALIDITY"));
    c.selected_name = std::move(mailbox);
    c.session.selected = SelectedMailbox{out.exists};
    c.state = ProtocolState::Selected;
    co_return out;
}

asio::awaitable<Result<std::vector<Result<wire::MailboxStatus>>>> status_many(
    Connection& c, std::vector<std::string> mailboxes) {
    const bool modseq = has_condstore(c.session.capabilities);
    std::vector<command::Command> cmds;
    cmds.reserve(mailboxes.size());
    for (const auto& m : mailboxes) cmds.push_back(command::status_command(m, modseq));
    auto done = co_await run_pipelined(c, std::move(cmds));
    if (!done) co_return std::unexpected(std::move(done.error()));
    std::vector<std::optional<wire::MailboxStatus>> pool;
    std::vector<wire::Untagged> rest;
    for (auto& completion : *done) {
        for (auto& u : completion.untagged) {
            if (auto* st = std::get_if<wire::MailboxStatus>(&u))
                pool.emplace_back(std::move(*st));
            else
                rest.push_back(std::move(u));
        }
    }
    queue_unsolicited(c.session, std::move(rest));
    std::vector<Result<wire::MailboxStatus>> out;
    out.reserve(mailboxes.size());
    for (std::size_t i = 0; i < mailboxes.size(); ++i) {
        const Completion& completion = (*done)[i];
        if (completion.status != wire::Status::Ok) {
            out.push_back(std::unexpected(status_error(as_tagged(completion), "STATUS")));
            continue;
        }
        auto hit = std::find_if(pool.begin(), pool.end(),
                                [&](const std::optional<wire::MailboxStatus>& s) {
                                    return s && status_name_matches(mailboxes[i], s->mailbox);
                                });
        if (hit == pool.end()) {
            out.push_back(std::unexpected(Error::protocol("STATUS without data")));
            continue;
        }
        out.push_back(std::move(**hit));
        hit->reset();
    }
    co_return out;
}

asio::awaitable<Result<wire::MailboxStatus>> status(Connection& c, std::string mailbox) {
    std::vector<std::string> one;
    one.push_back(std::move(mailbox));
    auto all = co_await status_many(c, std::move(one));
    if (!all) co_return std::unexpected(std::move(all.error()));
    if (all->empty()) co_return std::unexpected(Error::protocol("no STATUS result"));
    co_return std::move(all->back());
}

asio::awaitable<Result<std::vector<wire::ListEntry>>> list(Connection& c, std::string reference,
                                                           std::string pattern) {
    auto cmd =
        command::list_command(reference, pattern, has_special_use_list(c.session.capabilities));
    auto done = co_await run_command(c, std::move(cmd));
    if (!done) co_return std::unexpected(std::move(done.error()));
    std::vector<wire::ListEntry> out;
    std::vector<wire::Untagged> rest;
    for (auto& u : done->untagged) {
        if (auto* entry = std::get_if<wire::ListEntry>(&u))
            out.push_back(std::move(*entry));
        else
            rest.push_back(std::move(u));
    }
    queue_unsolicited(c.session, std::move(rest));
    co_return out;
}

asio::awaitable<Result<void>> create(Connection& c, std::string mailbox) {
    co_return co_await run_and_queue(c, command::with_string_arg("CREATE", mailbox));
}

asio::awaitable<Result<void>> rename(Connection& c, std::string from, std::string to) {
    auto cmd =
        command::write_string_arg(command::push_space(command::Command::create("RENAME")), from);
    cmd = command::write_string_arg(command::push_space(std::move(cmd)), to);
    co_return co_await run_and_queue(c, std::move(cmd));
}

asio::awaitable<Result<void>> subscribe(Connection& c, std::string mailbox) {
    co_return co_await run_and_queue(c, command::with_string_arg("SUBSCRIBE", mailbox));
}

asio::awaitable<Result<void>> unsubscribe(Connection& c, std::string mailbox) {
    co_return co_await run_and_queue(c, command::with_string_arg("UNSUBSCRIBE", mailbox));
}

asio::awaitable<Result<void>> logout(Connection& c) {
    auto done = co_await run_command(c, command::Command::create("LOGOUT"));
    c.state = ProtocolState::LoggedOut;
    co_await c.transport().shutdown();
    c.session.stream_open = false;
    if (done || done.error().kind() == Error::Kind::Closed) co_return Result<void>{};
    co_return std::unexpected(std::move(done.error()));
}

}  // namespace fm::imap::session
