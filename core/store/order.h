// The fixed orders of the store's in-memory lists: three-way comparisons of
// two list entries (less: the first comes before the second). Owners of a list
// sort it with the library sort and one of these; every comparison ends in a
// key that is unique within its list except where noted, so stable and
// unstable sorts agree.
//
// Key conventions: ids and times compare as signed integers, counts and
// positions as unsigned, floating-point keys under IEEE 754 totalOrder (a
// positive NaN above every number, +0 above -0), texts by their UTF-8 bytes
// as unsigned values with a proper prefix first and no case folding.
//
// Pure functions; they allocate nothing and may run on any thread. Row types
// owned by later store code are taken as templates over the fields compared.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fm::store {

// One weight of a learned model: feature = block × 64 + slot.
struct WeightEntry {
    std::uint32_t feature = 0;
    float z = 0;
    float n = 0;
    friend bool operator==(const WeightEntry&, const WeightEntry&) = default;
};

// One stored weight block row: 64 z values then 64 n values, little-endian f32.
struct WeightBlock {
    std::uint32_t block = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const WeightBlock&, const WeightBlock&) = default;
};

// The learner's parameters.
struct ModelParams {
    float alpha = 0;
    float beta = 0;
    float lambda1 = 0;
    float lambda2 = 0;
};

namespace order {

// ---- Building blocks -------------------------------------------------------

inline std::strong_ordering total_order(double a, double b) {
    auto key = [](double v) {
        auto x = std::bit_cast<std::int64_t>(v);
        return x < 0 ? x ^ INT64_MAX : x;
    };
    return key(a) <=> key(b);
}
inline std::strong_ordering total_order(float a, float b) {
    auto key = [](float v) {
        auto x = std::bit_cast<std::int32_t>(v);
        return x < 0 ? x ^ INT32_MAX : x;
    };
    return key(a) <=> key(b);
}
// UTF-8 bytes as unsigned values, a proper prefix first.
inline std::strong_ordering bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);  // char_traits<char> compares as unsigned char
    return c < 0 ? std::strong_ordering::less
           : c > 0 ? std::strong_ordering::greater
                   : std::strong_ordering::equal;
}

// ---- Lists of other store code ------------------------------------------------

struct ContactCandidate {
    double score = 0;
    std::int64_t last_contact = 0;
    std::uint64_t position = 0;  // index in the contact index's candidate list
};
std::strong_ordering contact_suggestions(const ContactCandidate& a, const ContactCandidate& b);
// Keeps the `limit` best candidates in order, without ordering the whole list
// when it is longer.
void select_contact_suggestions(std::vector<ContactCandidate>& candidates, std::size_t limit);

// (sort key, id) pairs of list views.
using KeyPair = std::pair<std::int64_t, std::int64_t>;
inline std::strong_ordering key_pairs(const KeyPair& a, const KeyPair& b) {
    if (auto c = a.first <=> b.first; c != 0) return c;
    return a.second <=> b.second;
}

struct PackFileEntry {
    std::uint32_t pack = 0;
    std::uint8_t enc = 0;
    std::uint64_t length = 0;
    std::uint64_t live = 0;
};
inline std::strong_ordering pack_files(const PackFileEntry& a, const PackFileEntry& b) {
    if (auto c = a.enc <=> b.enc; c != 0) return c;
    return a.pack <=> b.pack;
}

// Only `number` compares: equal numbers keep their input order, so this
// order needs a stable sort (sort_extracted_pages).
template <typename Page>
std::strong_ordering extracted_pages(const Page& a, const Page& b) {
    return a.number <=> b.number;
}
template <typename Page>
void sort_extracted_pages(std::vector<Page>& pages) {
    std::stable_sort(pages.begin(), pages.end(),
                     [](const Page& a, const Page& b) { return extracted_pages(a, b) < 0; });
}

struct CalendarDate {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};
// Rows with `issue_date` (optional CalendarDate), `day` and `message_id`.
template <typename Invoice>
std::strong_ordering period_invoices(const Invoice& a, const Invoice& b) {
    const CalendarDate da = a.issue_date ? *a.issue_date : a.day;
    const CalendarDate db = b.issue_date ? *b.issue_date : b.day;
    if (auto c = da <=> db; c != 0) return c;
    return a.message_id <=> b.message_id;
}

struct TrackerTotal {
    std::string domain;
    std::uint64_t count = 0;
};
inline std::strong_ordering top_trackers(const TrackerTotal& a, const TrackerTotal& b) {
    if (auto c = b.count <=> a.count; c != 0) return c;
    return bytes(a.domain, b.domain);
}

// Rule records with `position` (u32) and `id`; sort references, not records.
template <typename Rule>
std::strong_ordering rule_evaluation(const Rule& a, const Rule& b) {
    if (auto c = a.position <=> b.position; c != 0) return c;
    return a.id <=> b.id;
}

struct MessageMailbox {
    std::int64_t message = 0;
    std::int64_t mailbox = 0;
};
inline std::strong_ordering by_mailbox(const MessageMailbox& a, const MessageMailbox& b) {
    if (auto c = a.mailbox <=> b.mailbox; c != 0) return c;
    return a.message <=> b.message;
}

// Template list entries with `score` (u32), `last_used_at` (optional i64),
// `use_count` (u32), `position` (i64) and `id`. `recent`: the list is in
// the recent order.
template <typename Entry>
std::strong_ordering template_list(const Entry& a, const Entry& b, bool recent) {
    if (auto c = b.score <=> a.score; c != 0) return c;
    if (recent) {
        if (a.last_used_at.has_value() != b.last_used_at.has_value())
            return a.last_used_at ? std::strong_ordering::less : std::strong_ordering::greater;
        if (a.last_used_at) {
            if (auto c = *b.last_used_at <=> *a.last_used_at; c != 0) return c;
        }
        if (auto c = b.use_count <=> a.use_count; c != 0) return c;
    }
    if (auto c = a.position <=> b.position; c != 0) return c;
    return a.id <=> b.id;
}

// ---- Folder, conversation, queue and weight orders ------------------------------

// Subtree rows with `path`: longer paths first, then bytes descending, so a
// folder's deletion always comes after its subfolders'.
template <typename Folder>
std::strong_ordering folder_deletion(const Folder& a, const Folder& b) {
    if (auto c = b.path.size() <=> a.path.size(); c != 0) return c;
    return bytes(b.path, a.path);
}

// Sibling rows with `sort_order` (optional i64), `path` and `id`.
template <typename Folder>
std::strong_ordering sibling_folders(const Folder& a, const Folder& b) {
    if (a.sort_order.has_value() != b.sort_order.has_value())
        return a.sort_order ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.sort_order) {
        if (auto c = *a.sort_order <=> *b.sort_order; c != 0) return c;
    }
    if (auto c = bytes(a.path, b.path); c != 0) return c;
    return a.id <=> b.id;
}

struct ThreadMember {
    std::optional<std::int64_t> in_view_date;
    std::optional<std::int64_t> other_date;
    std::string from_name;
    std::string from_addr;
    std::int64_t message_id = 0;
    std::uint32_t flags = 0;
    bool has_attachments = false;
};
// Newest first: the in-view date when there is one, else the other date,
// else 0; then the larger message id.
std::strong_ordering thread_members(const ThreadMember& a, const ThreadMember& b);

// Equal block numbers compare equal; which of two such rows comes first is
// not fixed.
inline std::weak_ordering weight_blocks(const WeightBlock& a, const WeightBlock& b) {
    return a.block <=> b.block;
}
// |FTRL weight| in f32: 0 when λ1 ≥ |z| or the denominator is not a
// positive finite number.
float weight_magnitude_of(const WeightEntry& e, const ModelParams& p);
// Strongest first; then larger |z|. Entries may compare equal.
std::weak_ordering weight_magnitude(const WeightEntry& a, const WeightEntry& b,
                                    const ModelParams& p);
inline std::strong_ordering weight_features(const WeightEntry& a, const WeightEntry& b) {
    return a.feature <=> b.feature;
}

struct DomainMark {
    std::uint64_t position = 0;  // index of the batch message it waits for
    std::string domain;
};
// Descending position: the consumer takes marks from the end.
inline std::weak_ordering domain_marks(const DomainMark& a, const DomainMark& b) {
    return b.position <=> a.position;
}

struct RowInsert {
    std::uint64_t index = 0;
    std::int64_t id = 0;
    friend bool operator==(const RowInsert&, const RowInsert&) = default;
};
inline std::strong_ordering row_inserts(const RowInsert& a, const RowInsert& b) {
    if (auto c = a.index <=> b.index; c != 0) return c;
    return a.id <=> b.id;
}

inline std::strong_ordering ids_descending(std::int64_t a, std::int64_t b) { return b <=> a; }

}  // namespace order

}  // namespace fm::store
