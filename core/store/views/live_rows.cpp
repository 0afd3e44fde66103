#include "store/views/live_rows.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace fm::store::views {
namespace {

bool listed(const ViewState& state, std::int64_t mailbox) {
    return std::binary_search(state.mailboxes.begin(), state.mailboxes.end(), mailbox);
}

// Index of `row` in the rows, or none.
std::optional<std::size_t> find_row(const std::vector<ViewRow>& rows, const ViewRow& row) {
    auto it = std::lower_bound(rows.begin(), rows.end(), row);
    if (it == rows.end() || *it != row) return std::nullopt;
    return static_cast<std::size_t>(it - rows.begin());
}

std::uint64_t display_index(std::size_t count, std::size_t position) {
    return static_cast<std::uint64_t>(count - 1 - position);
}

bool is_invoice_kind(std::uint8_t kind) {
    return kind == kInvoiceReviewView || kind == kInvoicesView;
}

// Compares re-read members with the row keys: inserts, removals, moves and
// updates, applied as one batch. `members` holds each requested id that is a
// member now, with its sort key.
std::vector<RowDiff> settle_requested(ViewState& state, const std::vector<std::int64_t>& requested,
                                      const std::unordered_map<std::int64_t, std::int64_t>& members,
                                      const std::vector<std::int64_t>& touched) {
    std::vector<std::size_t> removals;
    std::vector<ViewRow> inserts;
    std::vector<ViewRow> updates;
    for (std::int64_t id : requested) {
        auto row = state.row_keys.find(id);
        auto member = members.find(id);
        if (row == state.row_keys.end()) {
            if (member != members.end()) inserts.emplace_back(member->second, id);
            continue;
        }
        const ViewRow current{row->second, id};
        if (member == members.end()) {
            if (auto p = find_row(state.rows, current)) removals.push_back(*p);
        } else if (member->second != row->second) {
            if (auto p = find_row(state.rows, current)) removals.push_back(*p);
            inserts.emplace_back(member->second, id);
        } else {
            updates.push_back(current);
        }
    }
    for (std::int64_t id : touched) {
        auto row = state.row_keys.find(id);
        if (row != state.row_keys.end()) updates.emplace_back(row->second, id);
    }
    std::vector<RowDiff> diffs = apply_row_edits(state, std::move(removals), std::move(inserts));
    sort_view_rows(updates);
    std::unordered_set<std::int64_t> inserted;
    for (const RowDiff& d : diffs) {
        if (d.kind == RowDiff::Insert) inserted.insert(d.id);
    }
    for (const ViewRow& u : updates) {
        if (inserted.contains(u.second)) continue;
        if (auto p = find_row(state.rows, u)) {
            diffs.push_back(RowDiff::update(display_index(state.rows.size(), *p), u.second));
        }
    }
    if (!diffs.empty()) ++state.generation;
    return diffs;
}

}  // namespace

void sort_view_rows(std::vector<ViewRow>& rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

bool member_set_touched(const ViewState& state, std::span<const MailEvent> events) {
    for (const MailEvent& e : events) {
        switch (e.kind) {
            case MailEvent::MessageShown:
                if (id_set_contains(state.members, e.words[2])) return true;
                break;
            case MailEvent::MessageHidden:
                if (id_set_contains(state.members, e.words[1])) return true;
                break;
            case MailEvent::MailboxReset:
            case MailEvent::StructureChanged:
            case MailEvent::FolderModelReload:
            case MailEvent::InvoicesChanged:
                return true;
            default:
                break;
        }
    }
    return false;
}

bool view_affected(const ViewState& state, std::uint8_t kind, std::span<const MailEvent> events) {
    if (is_invoice_kind(kind)) return member_set_touched(state, events);
    const bool structure_kind = kind == kUnifiedInbox || kind == kSnoozedView ||
                                kind == kRemindersView || kind == kSpamReviewView ||
                                kind == kRoleView || kind == kFlaggedView;
    for (const MailEvent& e : events) {
        switch (e.kind) {
            case MailEvent::MailboxReset:
                if (listed(state, e.words[0])) return true;
                break;
            case MailEvent::StructureChanged:
                if (structure_kind) return true;
                break;
            case MailEvent::FolderModelReload:
                if (kind == kRoleView || kind == kFlaggedView) return true;
                break;
            case MailEvent::RemindersReload:
                if (kind == kRemindersView) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

std::vector<RowDiff> apply_row_edits(ViewState& state, std::vector<std::size_t> positions,
                                     std::vector<ViewRow> rows) {
    std::vector<RowDiff> diffs;
    std::vector<ViewRow>& list = state.rows;

    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    while (!positions.empty() && positions.back() >= list.size()) positions.pop_back();
    const std::size_t before = list.size();
    diffs.reserve(positions.size() + rows.size());
    for (std::size_t p : positions) diffs.push_back(RowDiff::remove(display_index(before, p), list[p].second));
    if (state.keyed) {
        for (std::size_t p : positions) state.row_keys.erase(list[p].second);
    }
    if (positions.size() > kSmallEditCount) {
        std::size_t out = 0, skip = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (skip < positions.size() && positions[skip] == i) {
                ++skip;
                continue;
            }
            list[out++] = list[i];
        }
        list.resize(out);
    } else {
        for (auto it = positions.rbegin(); it != positions.rend(); ++it)
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(*it));
    }

    sort_view_rows(rows);
    if (rows.empty()) return diffs;
    if (list.empty() || list.back() < rows.front()) {
        list.insert(list.end(), rows.begin(), rows.end());
    } else if (rows.size() > kSmallEditCount) {
        std::vector<ViewRow> merged;
        merged.reserve(list.size() + rows.size());
        std::merge(list.begin(), list.end(), rows.begin(), rows.end(), std::back_inserter(merged));
        list = std::move(merged);
    } else {
        for (const ViewRow& r : rows) list.insert(std::lower_bound(list.begin(), list.end(), r), r);
    }
    if (state.keyed) {
        for (const ViewRow& r : rows) state.row_keys[r.second] = r.first;
    }
    // Ascending display index: the newest inserted row first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (auto p = find_row(list, *it)) diffs.push_back(RowDiff::insert(display_index(list.size(), *p), it->second));
    }
    return diffs;
}

std::vector<RowDiff> sync_rows(ViewState& state, std::vector<ViewRow> rows) {
    std::vector<std::size_t> removals;
    std::vector<ViewRow> inserts;
    const std::vector<ViewRow>& current = state.rows;
    std::size_t i = 0, j = 0;
    while (i < current.size() || j < rows.size()) {
        if (j == rows.size() || (i < current.size() && current[i] < rows[j])) {
            removals.push_back(i++);
        } else if (i == current.size() || rows[j] < current[i]) {
            inserts.push_back(rows[j++]);
        } else {
            ++i;
            ++j;
        }
    }
    if (removals.empty() && inserts.empty()) return {};
    ++state.generation;
    if (removals.size() + inserts.size() <= kMaxSingleEdits)
        return apply_row_edits(state, std::move(removals), std::move(inserts));
    state.rows = std::move(rows);
    if (state.keyed) {
        state.row_keys.clear();
        for (const ViewRow& r : state.rows) state.row_keys[r.second] = r.first;
    }
    return {RowDiff::reset(state.rows.size())};
}

std::vector<RowDiff> apply_view_events(ViewState& state, const ViewKey& key,
                                       std::span<const MailEvent> events) {
    // ((sort key, id), mailbox) -> present after the last event for it. A
    // pair is present when it is present through any mailbox: a move between
    // two listed mailboxes keeps its row whatever the order of its events.
    // Within one mailbox the last event holds, so a message shown and hidden
    // again by one batch leaves no row behind.
    std::map<std::pair<ViewRow, std::int64_t>, bool> last;
    auto note_in = [&](ViewRow pair, std::int64_t mailbox, bool present) {
        last[{pair, mailbox}] = present;
    };
    auto note = [&](ViewRow pair, bool present) { note_in(pair, 0, present); };
    std::vector<ViewRow> touched;

    if (key.kind == kSpamReviewView) {
        for (const MailEvent& e : events) {
            if (e.kind != MailEvent::ReviewChanged && e.kind != MailEvent::ReviewChangedKeyed)
                continue;
            const std::int64_t id = e.words[1];
            const bool was_member = id_set_contains(state.members, id);
            if (e.flag) {
                state.members.add(id_key(id));
            } else {
                state.members.remove(id_key(id));
            }
            if (e.kind == MailEvent::ReviewChangedKeyed) {
                note({e.words[0], id}, e.flag);
            } else if (!e.flag && was_member) {
                for (const ViewRow& r : state.rows) {
                    if (r.second == id) note(r, false);
                }
            }
        }
    }
    for (const MailEvent& e : events) {
        switch (e.kind) {
            case MailEvent::MessageShown:
                if (!listed(state, e.words[0])) break;
                if (key.kind == kSpamReviewView && !id_set_contains(state.members, e.words[2])) break;
                note_in({e.words[1], e.words[2]}, e.words[0], true);
                break;
            case MailEvent::MessageHidden:
                if (listed(state, e.words[2])) note_in({e.words[0], e.words[1]}, e.words[2], false);
                break;
            case MailEvent::RowTouched:
                touched.emplace_back(e.words[0], e.words[1]);
                break;
            case MailEvent::Snoozed:
            case MailEvent::Unsnoozed:
                if (key.kind == kSnoozedView)
                    note({e.words[0], e.words[1]}, e.kind == MailEvent::Snoozed);
                break;
            case MailEvent::ReminderDue:
            case MailEvent::ReminderRemoved:
                if (key.kind == kRemindersView)
                    note({e.words[0], e.words[1]}, e.kind == MailEvent::ReminderDue);
                break;
            default:
                break;
        }
    }

    std::map<ViewRow, bool> changes;
    for (const auto& [where, present] : last) changes[where.first] |= present;
    std::vector<std::size_t> removals;
    std::vector<ViewRow> inserts;
    for (const auto& [pair, present] : changes) {
        auto p = find_row(state.rows, pair);
        if (p && !present) removals.push_back(*p);
        if (!p && present) inserts.push_back(pair);
    }
    std::vector<RowDiff> diffs = apply_row_edits(state, std::move(removals), inserts);
    sort_view_rows(touched);
    for (const ViewRow& t : touched) {
        if (std::binary_search(inserts.begin(), inserts.end(), t)) continue;
        if (auto p = find_row(state.rows, t))
            diffs.push_back(RowDiff::update(display_index(state.rows.size(), *p), t.second));
    }
    if (!diffs.empty()) ++state.generation;
    return diffs;
}

Expected<std::vector<RowDiff>> refresh_changed_rows(ViewState& state, std::uint8_t kind,
                                                    std::span<const MailEvent> events,
                                                    const ChangedDatesFn& read) {
    const bool flagged_view = kind == kFlaggedView;
    std::vector<std::int64_t> requested;
    std::unordered_set<std::int64_t> seen;
    std::vector<std::int64_t> touched;
    auto request = [&](std::int64_t id) {
        if (seen.insert(id).second) requested.push_back(id);
    };
    auto is_row = [&](std::int64_t id) { return state.row_keys.contains(id); };
    for (const MailEvent& e : events) {
        switch (e.kind) {
            case MailEvent::MessageShown:
                if (listed(state, e.words[0]) && (!flagged_view || e.flag)) request(e.words[2]);
                break;
            case MailEvent::MessageHidden:
                if (listed(state, e.words[2]) && is_row(e.words[1])) request(e.words[1]);
                break;
            case MailEvent::FlagsChanged:
                if (listed(state, e.words[0]) && (is_row(e.words[2]) || (flagged_view && e.flag)))
                    request(e.words[2]);
                break;
            case MailEvent::RowTouched:
                if (is_row(e.words[1])) {
                    touched.push_back(e.words[1]);
                } else if (state.unread_only) {
                    request(e.words[1]);
                }
                break;
            default:
                break;
        }
    }
    std::unordered_map<std::int64_t, std::int64_t> members;
    for (std::size_t at = 0; at < requested.size(); at += kReadChunk) {
        const std::size_t n = std::min(kReadChunk, requested.size() - at);
        auto got = read(std::span(requested).subspan(at, n), state.mailboxes, flagged_view);
        if (!got) return fail(std::move(got.error()));
        for (const auto& [id, facts] : *got) {
            if (state.unread_only && !facts.unread && !is_row(id)) continue;
            members[id] = facts.date;
        }
    }
    // A touched row that is also re-read is answered by the re-read.
    std::erase_if(touched, [&](std::int64_t id) { return seen.contains(id); });
    return settle_requested(state, requested, members, touched);
}

Expected<std::vector<RowDiff>> refresh_thread_rows(ViewState& state,
                                                   std::span<const MailEvent> events,
                                                   const ThreadDatesFn& read) {
    std::vector<std::int64_t> requested;
    std::unordered_set<std::int64_t> seen;
    for (const MailEvent& e : events) {
        if (e.kind != MailEvent::ThreadTouched) continue;
        const std::int64_t thread = e.words[1];
        const bool present = e.flag;
        if (!present || listed(state, e.words[0]) || state.row_keys.contains(thread)) {
            if (seen.insert(thread).second) requested.push_back(thread);
        }
    }
    std::unordered_map<std::int64_t, std::int64_t> members;
    for (std::size_t at = 0; at < requested.size(); at += kReadChunk) {
        const std::size_t n = std::min(kReadChunk, requested.size() - at);
        auto got = read(std::span(requested).subspan(at, n), state.mailboxes, state.unread_only);
        if (!got) return fail(std::move(got.error()));
        for (const auto& [id, facts] : *got) {
            if (state.unread_only && !facts.unread && !state.row_keys.contains(id)) continue;
            members[id] = facts.date;
        }
    }
    return settle_requested(state, requested, members, {});
}

Position view_position(const ViewState& state, std::int64_t id) {
    const std::size_t n = state.rows.size();
    for (std::size_t passed = 0; passed < n; ++passed) {
        if (state.rows[n - 1 - passed].second == id) return {true, passed};
    }
    return {false, n};
}

std::vector<std::optional<std::uint64_t>> view_positions(const ViewState& state,
                                                         std::span<const std::int64_t> ids) {
    std::vector<std::optional<std::uint64_t>> answer(ids.size());
    std::unordered_multimap<std::int64_t, std::size_t> wanted;
    wanted.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) wanted.emplace(ids[i], i);
    const std::size_t n = state.rows.size();
    for (std::size_t k = 0; k < n; ++k) {
        auto [first, last] = wanted.equal_range(state.rows[k].second);
        for (auto it = first; it != last; ++it) answer[it->second] = n - 1 - k;
    }
    return answer;
}

std::vector<std::uint64_t> date_positions(const ViewState& state,
                                          std::span<const std::int64_t> dates) {
    std::vector<std::uint64_t> answer;
    answer.reserve(dates.size());
    const auto& rows = state.rows;
    for (std::int64_t d : dates) {
        auto below = std::lower_bound(rows.begin(), rows.end(), d,
                                      [](const ViewRow& r, std::int64_t v) { return r.first < v; });
        answer.push_back(static_cast<std::uint64_t>(rows.end() - below));
    }
    return answer;
}

std::vector<ViewRow> window_rows(const ViewState& state, std::uint64_t start, std::uint64_t count) {
    const std::uint64_t n = state.rows.size();
    const std::uint64_t end = count > n ? n : std::min<std::uint64_t>(n, start + count < start ? n : start + count);
    std::vector<ViewRow> out;
    if (start >= end) return out;
    out.reserve(end - start);
    for (std::uint64_t i = start; i < end; ++i) out.push_back(state.rows[n - 1 - i]);
    return out;
}

}  // namespace fm::store::views
