#include "imap/uid_set.h"

#include <algorithm>
#include <charconv>

#include "imap/text_internal.h"

namespace fm::imap {

UidSet uidset_from_normal(std::vector<UidRange> ranges) {
    UidSet set;
    set.ranges_ = std::move(ranges);
    return set;
}

void uidset_replace(UidSet& set, std::vector<UidRange> ranges) {
    set.ranges_ = std::move(ranges);
}

namespace uidset {
namespace {

std::uint32_t next_after(std::uint32_t v) {
    return v == kMaxUid ? kMaxUid : v + 1;
}

// Appends `r` to the normal-form list `out`, joining it with the last range
// when they overlap or touch.
void push_joined(std::vector<UidRange>& out, UidRange r) {
    if (!out.empty() && next_after(out.back().last) >= r.first) {
        out.back().last = std::max(out.back().last, r.last);
        return;
    }
    out.push_back(r);
}

std::optional<std::uint32_t> parse_value(std::string_view v) {
    if (v == "*") return kMaxUid;
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    for (char c : v)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return n;
}

std::size_t digits(std::uint32_t v) {
    if (v == kMaxUid) return 1;
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

std::size_t width(const UidRange& r) {
    return r.first == r.last ? digits(r.first) : digits(r.first) + 1 + digits(r.last);
}

void append_value(std::uint32_t v, std::string& out) {
    if (v == kMaxUid) {
        out.push_back('*');
        return;
    }
    char buf[16];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, p);
}

// The range of `set` holding `uid`, or nullptr.
const UidRange* find_range(const UidSet& set, std::uint32_t uid) {
    const auto& rs = set.ranges();
    auto it = std::upper_bound(rs.begin(), rs.end(), uid,
                               [](std::uint32_t u, const UidRange& r) { return u < r.first; });
    if (it == rs.begin()) return nullptr;
    --it;
    return uid <= it->last ? &*it : nullptr;
}

// A COPYUID answer pairs at most this many UIDs: the server names the sets, and
// a request that large is no move we ever make.
constexpr std::uint64_t kMaxCopyUidPairs = 1u << 24;

bool ends_open(const UidSet& set) {
    return !set.empty() && set.ranges().back().last == kMaxUid;
}

}  // namespace

UidSet from_uids(std::vector<std::uint32_t> uids) {
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::vector<UidRange> out;
    for (std::uint32_t u : uids) {
        if (!out.empty() && out.back().last != kMaxUid && out.back().last + 1 == u)
            out.back().last = u;
        else
            out.push_back({u, u});
    }
    return uidset_from_normal(std::move(out));
}

UidSet from_slice(std::span<const std::uint32_t> uids) {
    return from_uids(std::vector<std::uint32_t>(uids.begin(), uids.end()));
}

UidSet from_uid(std::uint32_t uid) {
    return uidset_from_normal({{uid, uid}});
}

UidSet from_range(std::uint32_t a, std::uint32_t b) {
    return uidset_from_normal({{std::min(a, b), std::max(a, b)}});
}

UidSet all() {
    return uidset_from_normal({{1, kMaxUid}});
}

void from_ranges(UidSet& set, const UidSet& other) {
    merge(set, other.ranges());
}

void merge(UidSet& set, std::span<const UidRange> ranges) {
    const auto& own = set.ranges();
    std::vector<UidRange> out;
    out.reserve(own.size() + ranges.size());
    std::size_t i = 0, j = 0;
    while (i < own.size() || j < ranges.size()) {
        bool take_own;
        if (i == own.size())
            take_own = false;
        else if (j == ranges.size())
            take_own = true;
        else if (own[i].first != ranges[j].first)
            take_own = own[i].first < ranges[j].first;
        else
            take_own = own[i].last <= ranges[j].last;
        push_joined(out, take_own ? own[i++] : ranges[j++]);
    }
    uidset_replace(set, std::move(out));
}

UidSet normalize(std::vector<UidRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const UidRange& a, const UidRange& b) {
        return a.first != b.first ? a.first < b.first : a.last < b.last;
    });
    std::vector<UidRange> out;
    out.reserve(ranges.size());
    for (const auto& r : ranges) push_joined(out, r);
    return uidset_from_normal(std::move(out));
}

std::optional<UidSet> parse(std::string_view text) {
    text = fm::text::trim(text);
    if (text.empty()) return std::nullopt;
    std::vector<UidRange> ranges;
    while (true) {
        std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        std::size_t colon = piece.find(':');
        auto a = parse_value(piece.substr(0, colon));
        if (!a) return std::nullopt;
        std::uint32_t b = *a;
        if (colon != std::string_view::npos) {
            auto v = parse_value(piece.substr(colon + 1));
            if (!v) return std::nullopt;
            b = *v;
        }
        ranges.push_back({std::min(*a, b), std::max(*a, b)});
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return normalize(std::move(ranges));
}

bool contains(const UidSet& set, std::uint32_t uid) {
    return find_range(set, uid) != nullptr;
}

std::uint64_t count(const UidSet& set) {
    std::uint64_t n = 0;
    for (const auto& r : set.ranges()) n += std::uint64_t(r.last) - r.first + 1;
    return n;
}

std::vector<UidSet> split_by_length(const UidSet& set, std::size_t max_length) {
    std::vector<UidSet> chunks;
    std::vector<UidRange> current;
    std::size_t length = 0;
    for (const auto& r : set.ranges()) {
        std::size_t w = width(r);
        if (current.empty()) {
            length = w;
        } else if (length + 1 + w > max_length) {
            chunks.push_back(uidset_from_normal(std::move(current)));
            current = {};
            length = w;
        } else {
            length += 1 + w;
        }
        current.push_back(r);
    }
    if (!current.empty()) chunks.push_back(uidset_from_normal(std::move(current)));
    return chunks;
}

void fmt(const UidSet& set, std::string& out) {
    bool first = true;
    for (const auto& r : set.ranges()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(r.first, out);
        if (r.first != r.last) {
            out.push_back(':');
            append_value(r.last, out);
        }
    }
}

std::string to_string(const UidSet& set) {
    std::string s;
    fmt(set, s);
    return s;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> copyuid_pairs(const UidSet& requested,
                                                                   const UidSet& source,
                                                                   const UidSet& destination) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    if (ends_open(requested) || ends_open(source) || ends_open(destination)) return pairs;
    std::uint64_t n = count(source);
    if (n != count(destination) || count(requested) < n || n > kMaxCopyUidPairs) return pairs;
    for (const auto& r : source.ranges()) {
        const UidRange* holder = find_range(requested, r.first);
        if (holder == nullptr || r.last > holder->last) return pairs;
    }
    pairs.reserve(n);
    auto d = destination.ranges().begin();
    std::uint32_t next_dest = d != destination.ranges().end() ? d->first : 0;
    for (const auto& r : source.ranges()) {
        for (std::uint64_t s = r.first; s <= r.last; ++s) {
            pairs.emplace_back(static_cast<std::uint32_t>(s), next_dest);
            if (next_dest == d->last) {
                if (++d != destination.ranges().end()) next_dest = d->first;
            } else {
                ++next_dest;
            }
        }
    }
    return pairs;
}

}  // namespace uidset
}  // namespace fm::imap
