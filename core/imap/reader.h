// Reading one complete response frame (as delimited by frame::find_frame)
// into the client's own model. Three tiers, in order:
//   1. a nesting guard and a small fast reader for flat untagged responses
//      (CAPABILITY, ENABLED, ESEARCH, NAMESPACE, SEARCH);
//   2. the general IMAP response parser (parser_internal.h), whose result is
//      converted into the model with quoted-string escapes removed once;
//   3. fallback readers that still pull status lines, FETCH sequence numbers
//      and UIDs, LIST entries, continuation requests and untagged names out
//      of frames the general parser rejects.
// A frame no tier can read is a ParseError; the transport skips it, counts it
// and reads on. Reading is pure: no state, no I/O, safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/response.h"

namespace fm::imap::wire {

// Deepest parenthesis nesting the readers accept (a FETCH that nests deeper
// still yields its sequence number and UID).
inline constexpr std::uint64_t kMaxNesting = 64;
// Octets of an unreadable frame kept for the diagnostic text.
inline constexpr std::size_t kParseErrorHeadLimit = 200;

struct ParseError {
    enum class Kind : std::uint8_t { TooDeep, Unparsable };
    Kind kind = Kind::Unparsable;
    std::string head;  // Unparsable: the frame's first line (CR kept), at most 200 octets

    static ParseError too_deep() { return {Kind::TooDeep, {}}; }
    static ParseError unparsable(std::string_view frame);
    std::string display() const;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

std::expected<Response, ParseError> read_response(std::string_view frame);

// Every backslash removed and the octet after it kept (a final backslash stays).
std::string unescape(std::string_view octets);

// One parsed capability entry as the general parser delivers it.
struct CapabilityEntry {
    enum class Kind : std::uint8_t { Imap4rev1, Auth, Atom };
    Kind kind = Kind::Atom;
    std::string_view text;  // the mechanism for Auth, the atom for Atom
};
// One text per entry: "IMAP4rev1", "AUTH=" + mechanism, or the atom as sent.
std::vector<std::string> capability_texts(const std::vector<CapabilityEntry>& entries);
// The session layer's name for the same conversion.
inline std::vector<std::string> capability_names(const std::vector<CapabilityEntry>& entries) {
    return capability_texts(entries);
}

namespace own {

// (seq, uid) of a FETCH frame, read without the general parser.
struct FetchHeadResult {
    std::uint32_t seq = 0;
    std::optional<std::uint32_t> uid;
    friend bool operator==(const FetchHeadResult&, const FetchHeadResult&) = default;
};
std::optional<FetchHeadResult> fetch_head(std::string_view frame);

// One quoted string at the start of `text`: (value without escapes, rest).
std::optional<std::pair<std::string, std::string_view>> read_quoted(std::string_view text);

// The non-empty runs between white-space characters.
std::vector<std::string_view> split_words(std::string_view text);

// The white-space separated tokens of a text, each read as a u32; stops at the
// first token that is not one and then reports failed().
class NumberTokens {
  public:
    explicit NumberTokens(std::string_view text) : rest_(text) {}
    // False at the end or at a bad token.
    bool next(std::uint32_t& out);
    bool failed() const { return failed_; }

  private:
    std::string_view rest_;
    bool failed_ = false;
};

// (code, text) of a status text that may start with "[CODE args]".
std::pair<std::optional<ResponseCode>, std::string> parse_code(std::string_view text);

// Tier 1: the flat untagged responses; none when the frame is not one of them
// or reading gives up.
std::optional<Response> read_fast(std::string_view frame);

// Tier 3.
std::expected<Response, ParseError> read_fallback(std::string_view frame);
std::optional<ListEntry> read_list_entry(std::string_view args);

}  // namespace own

namespace convert {

// A value that sat between double quotes in `frame` loses its escapes; any
// other value (atom, literal) is copied unchanged.
std::string owned_text(std::string_view frame, std::string_view value);
std::optional<std::string> owned_octets(std::string_view frame,
                                        std::optional<std::string_view> value);
std::vector<std::string> text_list(std::string_view frame,
                                   const std::vector<std::string_view>& values);
// Ranges as parsed (either end first) into a normal-form set.
UidSet uid_ranges(const std::vector<UidRange>& ranges);
// (field, value) pairs sorted by field, then value; a field sent twice once.
std::vector<std::pair<std::string, std::string>> id_pairs(
    std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace convert
}  // namespace fm::imap::wire
