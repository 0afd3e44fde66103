#include "imap/message_commands.h"

#include <algorithm>

#include "imap/capabilities.h"

namespace fm::imap::session {
namespace {

wire::Tagged as_tagged(const Completion& c) {
    return wire::Tagged{c.tag, c.status, c.code, c.text};
}

std::optional<CopyUid> copyuid_of(const std::optional<wire::ResponseCode>& code) {
    if (!code || code->kind != wire::ResponseCode::Kind::CopyUid) return std::nullopt;
    return CopyUid{std::uint32_t(code->number), code->uids, code->destination};
}

// The untagged COPYUID first, else the one on the tagged OK.
std::optional<CopyUid> pick_copyuid(const std::optional<wire::ResponseCode>& untagged,
                                    const std::optional<wire::ResponseCode>& tagged) {
    if (auto u = copyuid_of(untagged)) return u;
    return copyuid_of(tagged);
}

void sort_unique(std::vector<std::uint32_t>& ids) {
    if (ids.size() <= 20) {
        for (std::size_t i = 1; i < ids.size(); ++i)
            for (std::size_t j = i; j > 0 && ids[j - 1] > ids[j]; --j)
                std::swap(ids[j - 1], ids[j]);
    } else {
        std::sort(ids.begin(), ids.end());
    }
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

FetchStream::FetchStream(FetchStream&& other) noexcept
    : c_(other.c_),
      tag_(std::move(other.tag_)),
      uids_(std::move(other.uids_)),
      finished_(other.finished_),
      failed_(other.failed_),
      unparsable_(std::move(other.unparsable_)),
      vanished_(std::move(other.vanished_)) {
    other.finished_ = true;
}

FetchStream::~FetchStream() {
    if (c_ != nullptr) note_abandoned_fetch(c_->session, tag_, finished_);
}

asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(Connection& c,
                                                               search::SearchKey criteria) {
    if (auto r = require_selected(c.session); !r) co_return std::unexpected(std::move(r.error()));
    auto done = co_await run_command(c, command::uid_search_command(criteria));
    if (!done) co_return std::unexpected(std::move(done.error()));
    std::vector<std::uint32_t> ids;
    std::vector<wire::Untagged> rest;
    for (auto& u : done->untagged) {
        if (auto* s = std::get_if<wire::Search>(&u))
            ids.insert(ids.end(), s->ids.begin(), s->ids.end());
        else
            rest.push_back(std::move(u));
    }
    queue_unsolicited(c.session, std::move(rest));
    sort_unique(ids);
    co_return ids;
}

asio::awaitable<Result<FetchStream>> uid_fetch(Connection& c, UidSet uids, command::FetchSpec items,
                                               std::optional<std::uint64_t> changed_since,
                                               bool vanished) {
    if (auto r = require_selected(c.session); !r) co_return std::unexpected(std::move(r.error()));
    if (changed_since && !has_condstore(c.session.capabilities))
        co_return std::unexpected(Error::unsupported("CONDSTORE"));
    if (vanished && !has_qresync_enabled(c))
        co_return std::unexpected(Error::unsupported("QRESYNC"));
    auto spec = command::adapt_fetch_spec(items, c.session.capabilities);
    std::optional<std::pair<std::uint64_t, bool>> since;
    if (changed_since) since = std::make_pair(*changed_since, vanished);
    auto cmd = command::uid_fetch_command(uids, spec, since);
    if (auto d = co_await drain_outstanding(c); !d) co_return std::unexpected(std::move(d.error()));
    auto tag = co_await send_command(c, cmd);
    if (!tag) co_return std::unexpected(std::move(tag.error()));
    co_return FetchStream(c, std::move(*tag), std::move(uids));
}

asio::awaitable<Result<std::unique_ptr<wire::FetchRecord>>> uid_fetch_items(FetchStream& stream) {
    Connection& c = *stream.c_;
    auto fail = [&stream](Error e) -> Result<std::unique_ptr<wire::FetchRecord>> {
        stream.failed_ = true;
        return std::unexpected(std::move(e));
    };
    while (!stream.finished_ && !stream.failed_) {
        auto r = co_await read_response(c);
        if (!r) co_return fail(std::move(r.error()));
        if (auto* u = std::get_if<wire::Untagged>(&*r)) {
            if (auto b = charge_session_budget(c.session); !b) co_return fail(std::move(b.error()));
            if (auto* f = std::get_if<wire::Fetch>(u);
                f && f->record && f->record->uid && uidset::contains(stream.uids_, *f->record->uid))
                co_return std::move(f->record);
            if (auto* h = std::get_if<wire::FetchHead>(u);
                h && h->uid && uidset::contains(stream.uids_, *h->uid)) {
                stream.unparsable_.push_back(*h->uid);
                continue;
            }
            if (auto* v = std::get_if<wire::Vanished>(u); v && v->earlier) {
                uidset::from_ranges(stream.vanished_, v->uids);
                continue;
            }
            std::vector<wire::Untagged> one;
            one.push_back(std::move(*u));
            queue_unsolicited(c.session, std::move(one));
            continue;
        }
        if (std::holds_alternative<wire::Continue>(*r)) {
            // Nothing of ours waits for one: dropped, charged twice so that a
            // flood of them still runs into the budget.
            if (auto b = charge_session_budget(c.session); !b) co_return fail(std::move(b.error()));
            if (auto b = charge_session_budget(c.session); !b) co_return fail(std::move(b.error()));
            continue;
        }
        auto& t = std::get<wire::Tagged>(*r);
        if (t.tag != stream.tag_) {
            if (auto e = end_command(c.session, t.tag); !e) co_return fail(std::move(e.error()));
            continue;
        }
        stream.finished_ = true;
        if (t.status != wire::Status::Ok)
            co_return std::unexpected(status_error(std::move(t), "UID FETCH"));
    }
    co_return nullptr;
}

asio::awaitable<Result<std::vector<std::unique_ptr<wire::FetchRecord>>>> uid_fetch_all(
    FetchStream& stream) {
    std::vector<std::unique_ptr<wire::FetchRecord>> out;
    while (true) {
        auto r = co_await uid_fetch_items(stream);
        if (!r) co_return std::unexpected(std::move(r.error()));
        if (!*r) co_return out;
        out.push_back(std::move(*r));
    }
}

asio::awaitable<Result<StoreOutcome>> uid_store(Connection& c, UidSet uids, FlagChange change) {
    if (auto r = require_selected(c.session); !r) co_return std::unexpected(std::move(r.error()));
    auto cmd = command::store_command(c.session.capabilities, uids, change);
    if (!cmd) co_return std::unexpected(std::move(cmd.error()));
    auto done = co_await run_command(c, std::move(*cmd));
    if (!done) co_return std::unexpected(std::move(done.error()));
    StoreOutcome out;
    auto tagged = collect_fetch_responses(c.session, as_tagged(*done), uids,
                                          std::move(done->untagged), out.fetched);
    if (tagged.code && tagged.code->kind == wire::ResponseCode::Kind::Modified)
        out.modified = tagged.code->uids;
    co_return out;
}

asio::awaitable<Result<std::vector<Result<StoreOutcome>>>> uid_store_many(
    Connection& c, std::vector<std::pair<UidSet, FlagChange>> changes) {
    if (auto r = require_selected(c.session); !r) co_return std::unexpected(std::move(r.error()));
    std::vector<command::Command> cmds;
    for (const auto& [uids, change] : changes) {
        auto cmd = command::store_command(c.session.capabilities, uids, change);
        if (!cmd) co_return std::unexpected(std::move(cmd.error()));
        cmds.push_back(std::move(*cmd));
    }
    auto done = co_await run_pipelined(c, std::move(cmds));
    if (!done) co_return std::unexpected(std::move(done.error()));
    std::vector<Result<StoreOutcome>> out;
    for (std::size_t i = 0; i < done->size(); ++i) {
        Completion& completion = (*done)[i];
        if (completion.status != wire::Status::Ok) {
            queue_unsolicited(c.session, std::move(completion.untagged));
            out.push_back(std::unexpected(status_error(as_tagged(completion), "UID STORE")));
            continue;
        }
        StoreOutcome o;
        auto tagged = collect_fetch_responses(c.session, as_tagged(completion), changes[i].first,
                                              std::move(completion.untagged), o.fetched);
        if (tagged.code && tagged.code->kind == wire::ResponseCode::Kind::Modified)
            o.modified = tagged.code->uids;
        out.push_back(std::move(o));
    }
    co_return out;
}

asio::awaitable<Result<ExpungeOutcome>> uid_expunge(Connection& c, UidSet uids) {
    if (auto r = require_selected(c.session); !r) co_return std::unexpected(std::move(r.error()));
    if (!has_uidplus(c.session.capabilities))
        co_return std::unexpected(Error::unsupported("UIDPLUS"));
    auto done = co_await run_command(c, command::uid_expunge_command(uids));
    if (!done) co_return std::unexpected(std::move(done.error()));
    auto results = collect_expunge_responses(c.session, std::move(done->untagged));
    co_return ExpungeOutcome{std::move(results.expunged), std::move(results.vanished)};
}

asio::awaitable<Result<MoveOutcome>> uid_move(Connection& c, UidSet uids, std::string mailbox) {
    if (auto r = require_selected(c.session); !r) co_return std::unexpected(std::move(r.error()));
    const CapabilitySet caps = effective_capabilities(
        c.session.capabilities, profile(c.session.provider).ignored_capabilities);
    MoveOutcome out;
    if (has_move(caps)) {
        auto done =
            co_await run_command(c, command::uid_copy_move_command("UID MOVE", uids, mailbox));
        if (!done) co_return std::unexpected(std::move(done.error()));
        auto results = collect_expunge_responses(c.session, std::move(done->untagged));
        out.method = MoveMethod::Moved;
        out.copyuid = pick_copyuid(results.copyuid, done->code);
        out.expunge = ExpungeOutcome{std::move(results.expunged), std::move(results.vanished)};
        co_return out;
    }
    auto copied =
        co_await run_command(c, command::uid_copy_move_command("UID COPY", uids, mailbox));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    std::optional<wire::ResponseCode> untagged_copyuid;
    std::vector<wire::Untagged> rest;
    for (auto& u : copied->untagged) {
        auto* st = std::get_if<wire::StatusResponse>(&u);
        if (st && st->code && st->code->kind == wire::ResponseCode::Kind::CopyUid)
            untagged_copyuid = std::move(st->code);
        else
            rest.push_back(std::move(u));
    }
    queue_unsolicited(c.session, std::move(rest));
    out.copyuid = pick_copyuid(untagged_copyuid, copied->code);
    auto store = [&] {
        return command::uid_store_command(uids, std::nullopt, command::StoreMode::Add, "FLAGS",
                                          true, {"\\Deleted"});
    };
    if (!has_uidplus(caps)) {
        auto flagged = co_await run_command(c, store());
        if (!flagged) co_return std::unexpected(std::move(flagged.error()));
        queue_unsolicited(c.session, std::move(flagged->untagged));
        out.method = MoveMethod::CopiedAndFlagged;
        out.gone_from_source = false;
        co_return out;
    }
    std::vector<command::Command> batch;
    batch.push_back(store());
    batch.push_back(command::uid_expunge_command(uids));
    auto done = co_await run_pipelined(c, std::move(batch));
    if (!done) co_return std::unexpected(std::move(done.error()));
    if (done->empty()) co_return std::unexpected(Error::protocol("missing STORE"));
    if (done->size() < 2) co_return std::unexpected(Error::protocol("missing EXPUNGE"));
    if ((*done)[0].status != wire::Status::Ok)
        co_return std::unexpected(status_error(as_tagged((*done)[0]), "UID STORE"));
    if ((*done)[1].status != wire::Status::Ok)
        co_return std::unexpected(status_error(as_tagged((*done)[1]), "UID EXPUNGE"));
    std::vector<wire::Untagged> all = std::move((*done)[0].untagged);
    for (auto& u : (*done)[1].untagged) all.push_back(std::move(u));
    auto results = collect_expunge_responses(c.session, std::move(all));
    out.method = MoveMethod::CopiedAndExpunged;
    out.expunge = ExpungeOutcome{std::move(results.expunged), std::move(results.vanished)};
    co_return out;
}

asio::awaitable<Result<std::optional<AppendUid>>> append(Connection& c, std::string mailbox,
                                                         std::vector<std::string> flags,
                                                         std::optional<std::int64_t> internal_date,
                                                         std::string message) {
    auto done =
        co_await run_command(c, command::append_command(mailbox, flags, internal_date, message));
    if (!done) co_return std::unexpected(std::move(done.error()));
    queue_unsolicited(c.session, std::move(done->untagged));
    std::optional<AppendUid> out;
    if (done->code && done->code->kind == wire::ResponseCode::Kind::AppendUid) {
        for (const auto& range : done->code->uids.ranges()) {
            out = AppendUid{std::uint32_t(done->code->number), range.first};
            break;
        }
    }
    co_return out;
}

asio::awaitable<Result<std::optional<std::string>>> fetch_body(Connection& c, std::uint32_t uid,
                                                               command::BodySection section) {
    const command::SectionKey key = command::section_key(section);
    auto stream = co_await uid_fetch(c, uidset::from_uid(uid), command::section_fetch_spec(section),
                                     std::nullopt, false);
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    std::optional<std::string> kept;
    while (true) {
        auto record = co_await uid_fetch_items(*stream);
        if (!record) co_return std::unexpected(std::move(record.error()));
        if (!*record) break;
        if ((*record)->uid != uid) continue;
        for (auto& s : (*record)->sections)
            if (s.kind == key.kind && s.path == key.path) kept = std::move(s.data);
    }
    co_return kept;
}

}  // namespace fm::imap::session
