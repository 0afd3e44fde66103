// UID sets: the client's one representation of the message sets that travel
// between client and server ("1:5,7,9:*"). A set is a sorted list of ranges
// that neither overlap nor touch; 4294967295 (the largest u32) stands for "*".
// Every constructor returns a set in that normal form.
//
// Values only: any thread may build, copy and read them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fm::imap {

inline constexpr std::uint32_t kMaxUid = 0xFFFFFFFFu;  // written "*"

struct UidRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    friend bool operator==(const UidRange&, const UidRange&) = default;
};

class UidSet {
  public:
    UidSet() = default;

    const std::vector<UidRange>& ranges() const { return ranges_; }
    bool empty() const { return ranges_.empty(); }

    friend bool operator==(const UidSet&, const UidSet&) = default;

  private:
    friend UidSet uidset_from_normal(std::vector<UidRange> ranges);
    friend void uidset_replace(UidSet& set, std::vector<UidRange> ranges);
    std::vector<UidRange> ranges_;
};

namespace uidset {

UidSet from_uids(std::vector<std::uint32_t> uids);
UidSet from_slice(std::span<const std::uint32_t> uids);
UidSet from_uid(std::uint32_t uid);
// The one range min(a, b) to max(a, b).
UidSet from_range(std::uint32_t a, std::uint32_t b);
// 1:*
UidSet all();
// Adds every range of `other` to `set`.
void from_ranges(UidSet& set, const UidSet& other);
// Adds `ranges` (ascending by first) to `set`, joining overlapping and
// touching ranges.
void merge(UidSet& set, std::span<const UidRange> ranges);
// Ranges in any order, each with first <= last.
UidSet normalize(std::vector<UidRange> ranges);
// The wire form ("1:3,7,9:*"); none for anything else, including the empty text.
std::optional<UidSet> parse(std::string_view text);
bool contains(const UidSet& set, std::uint32_t uid);
// Number of UIDs, each range counting last - first + 1.
std::uint64_t count(const UidSet& set);
// Chunks whose wire form is at most `max_length` bytes (a single range wider
// than that stands alone).
std::vector<UidSet> split_by_length(const UidSet& set, std::size_t max_length);

// Appends the wire form; nothing for the empty set.
void fmt(const UidSet& set, std::string& out);
std::string to_string(const UidSet& set);

// Source/destination pairs of a COPYUID answer, or an empty list when the
// answer does not fit the request (RFC 4315 gives no other way to check it).
std::vector<std::pair<std::uint32_t, std::uint32_t>> copyuid_pairs(const UidSet& requested,
                                                                   const UidSet& source,
                                                                   const UidSet& destination);

}  // namespace uidset
}  // namespace fm::imap
