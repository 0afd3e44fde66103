#include "imap/session.h"

#include <algorithm>
#include <limits>

#include "imap/text_internal.h"

namespace fm::imap::session {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

template <typename T>
const T* untagged_as(const wire::Response& r) {
    const auto* u = std::get_if<wire::Untagged>(&r);
    return u ? std::get_if<T>(u) : nullptr;
}

}  // namespace

std::string next_tag(Session& s) {
    ++s.tag_counter;
    return "A" + std::to_string(s.tag_counter);
}

Error status_error(wire::Tagged completion, std::string_view command) {
    switch (completion.status) {
        case wire::Status::No:
            return Error::no(command, std::move(completion.code), std::move(completion.text));
        case wire::Status::Ok:
            return Error::protocol(std::string(command) + ": unexpected OK");
        default:
            return Error::bad(command, std::move(completion.code), std::move(completion.text));
    }
}

Result<wire::Tagged> check_status(wire::Tagged completion, std::string_view command) {
    if (completion.status == wire::Status::Ok) return completion;
    return std::unexpected(status_error(std::move(completion), command));
}

Result<void> require_selected(const Session& s) {
    if (!s.selected) return std::unexpected(Error::invalid_argument("no mailbox selected"));
    return {};
}

Result<void> charge_session_budget(Session& s) {
    s.response_total =
        saturating_add(s.response_total, saturating_add(s.last_response_size, kResponseOverhead));
    if (s.response_total > s.response_limit) {
        Error e = Error::response_too_large(s.response_limit, s.current_command);
        if (!s.first_fatal_error) s.first_fatal_error = e;
        return std::unexpected(std::move(e));
    }
    return {};
}

Result<void> end_command(Session& s, std::string_view tag) {
    forget_tag(s, tag);
    return charge_session_budget(s);
}

Result<void> charge_response_budget(Session& s, bool& failed) {
    auto r = charge_session_budget(s);
    if (!r) failed = true;
    return r;
}

void forget_tag(Session& s, std::string_view tag) {
    std::erase_if(s.outstanding_tags, [&](const std::string& t) { return t == tag; });
}

Error remember_error(Session& s, Error error) {
    if (!s.first_fatal_error) s.first_fatal_error = error;
    return error;
}

Result<void> check_usable(const Session& s) {
    if (s.first_fatal_error) return std::unexpected(*s.first_fatal_error);
    if (!s.stream_open) return std::unexpected(Error::closed());
    return {};
}

std::optional<Unsolicited> event_from_untagged(wire::Untagged response) {
    if (auto* e = std::get_if<wire::Exists>(&response))
        return Unsolicited{Unsolicited::Exists{e->count}};
    if (auto* r = std::get_if<wire::Recent>(&response))
        return Unsolicited{Unsolicited::Recent{r->count}};
    if (auto* x = std::get_if<wire::Expunge>(&response))
        return Unsolicited{Unsolicited::Expunge{x->seq}};
    if (auto* v = std::get_if<wire::Vanished>(&response))
        return Unsolicited{Unsolicited::Vanished{std::move(v->uids)}};
    if (auto* f = std::get_if<wire::Fetch>(&response))
        return Unsolicited{Unsolicited::Fetch{std::move(f->record)}};
    return std::nullopt;
}

void queue_unsolicited(Session& s, std::vector<wire::Untagged> responses) {
    if (!s.selected) return;
    for (auto& r : responses) {
        if (auto event = event_from_untagged(std::move(r)))
            s.unsolicited.push_back(std::move(*event));
    }
}

std::vector<Unsolicited> take_unsolicited(Session& s) {
    std::vector<Unsolicited> out;
    out.reserve(std::max<std::size_t>(4, s.unsolicited.size()));
    for (auto& e : s.unsolicited) out.push_back(std::move(e));
    s.unsolicited.clear();
    return out;
}

wire::Tagged collect_fetch_responses(Session& s, wire::Tagged completion, const UidSet& requested,
                                     std::vector<wire::Untagged> gathered,
                                     std::vector<std::unique_ptr<wire::FetchRecord>>& out) {
    std::vector<wire::Untagged> rest;
    for (auto& r : gathered) {
        auto* f = std::get_if<wire::Fetch>(&r);
        if (f && f->record && f->record->uid && uidset::contains(requested, *f->record->uid)) {
            out.push_back(std::move(f->record));
            continue;
        }
        rest.push_back(std::move(r));
    }
    queue_unsolicited(s, std::move(rest));
    return completion;
}

ExpungeResults collect_expunge_responses(Session& s, std::vector<wire::Untagged> gathered) {
    ExpungeResults results;
    std::vector<wire::Untagged> rest;
    for (auto& r : gathered) {
        if (auto* x = std::get_if<wire::Expunge>(&r)) {
            results.expunged.push_back(x->seq);
        } else if (auto* v = std::get_if<wire::Vanished>(&r); v && !v->earlier) {
            uidset::from_ranges(results.vanished, v->uids);
        } else if (auto* st = std::get_if<wire::StatusResponse>(&r);
                   st && st->code && st->code->kind == wire::ResponseCode::Kind::CopyUid) {
            results.copyuid = std::move(*st->code);
        } else {
            rest.push_back(std::move(r));
        }
    }
    queue_unsolicited(s, std::move(rest));
    return results;
}

void note_abandoned_fetch(Session& s, std::string_view tag, bool finished) {
    if (finished || s.first_fatal_error) return;
    s.outstanding_tags.emplace_back(tag);
}

ReadOutcome store_capabilities(Session& s, ReadOutcome outcome) {
    if (!outcome) {
        const Error& e = outcome.error();
        if (e.kind() == Error::Kind::Closed && !e.bye_text() && s.bye_text)
            return std::unexpected(Error::closed(*s.bye_text));
        return outcome;
    }
    const wire::Response& r = *outcome;
    if (const auto* st = untagged_as<wire::StatusResponse>(r)) {
        if (st->status == wire::Status::Bye)
            s.bye_text = st->text;
        else if (st->code && st->code->kind == wire::ResponseCode::Kind::Alert)
            record_alert(s, st->text);
    } else if (const auto* caps = untagged_as<wire::Capabilities>(r)) {
        s.capabilities = CapabilitySet::from_names(caps->names);
    } else if (s.selected) {
        auto& count = s.selected->message_count;
        if (const auto* e = untagged_as<wire::Exists>(r)) {
            count = e->count;
        } else if (untagged_as<wire::Expunge>(r)) {
            if (count > 0) --count;
        } else if (const auto* v = untagged_as<wire::Vanished>(r); v && !v->earlier) {
            std::uint64_t n = std::min<std::uint64_t>(uidset::count(v->uids),
                                                      std::numeric_limits<std::uint32_t>::max());
            count = n >= count ? 0 : count - std::uint32_t(n);
        }
    }
    if (const auto* t = std::get_if<wire::Tagged>(&r);
        t && t->code && t->code->kind == wire::ResponseCode::Kind::Alert)
        record_alert(s, t->text);
    return outcome;
}

void merge_enabled(Session& s, const std::vector<std::string>& names) {
    std::vector<std::string> all = s.capabilities.names();
    all.insert(all.end(), names.begin(), names.end());
    s.capabilities = CapabilitySet::from_names(all);
}

void record_alert(Session& s, std::string_view text) {
    std::size_t total = 0;
    for (const auto& a : s.alerts) total += a.size();
    if (s.alerts.size() >= kMaxAlerts || total >= kMaxAlertBytes) return;
    std::size_t keep = std::min({text.size(), kMaxAlertBytes - total, kMaxAlertLength});
    while (keep > 0 && keep < text.size() &&
           (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep;
    s.alerts.emplace_back(text.substr(0, keep));
}

}  // namespace fm::imap::session
