// Unicode text helpers of the store: full lower-casing and white-space
// trimming with ICU (SQLite's lower() and trim() handle ASCII only), the
// decoding of stored header texts that still hold RFC 2047 encoded words,
// and the matching keys that compare typed text with stored names (folding,
// account matching, domain normal form, sender labels).
//
// Pure functions on any thread, except match_accounts, which reads the
// account table on the connection it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

// Full Unicode lower-casing (root locale) of UTF-8 text. Invalid UTF-8 comes
// back with U+FFFD in place of the bad bytes.
std::string unicode_lower(std::string_view utf8);
// Removes Unicode white space from both ends.
std::string_view unicode_trim(std::string_view utf8);

// Decodes RFC 2047 encoded words. When at least one word decodes, the result
// is trimmed of Unicode white space; otherwise the input comes back as it was.
std::string decode_header_words(std::string_view text);

// Splits a mailbox path at its delimiter (when it has one) and at "/", trims
// and lower-cases every piece and drops empty ones.
std::vector<std::string> mailbox_path_components(std::string_view path, std::string_view delimiter);

// The matching key of a name or address: full lower-casing; "ß" to "ss" and
// the common Latin accents (à-å ā, ç, è-ë ē, ì-ï, ñ, ò-ö ø ō, ù-ü ū) to their
// base letter; every other letter or digit kept as it is (æ, ł, ı stay);
// everything else dropped; then one pass that drops an "e" right after "a",
// "o" or "u", so "ae", "oe", "ue" match "ä", "ö", "ü".
std::string fold_for_match(std::string_view text);

// Accounts whose display name, address or local part folds to `typed`
// (exact pass), else begins with it (prefix pass); ids ascending. An empty
// or absent `allowed` list allows every account; a text that folds to
// nothing matches none.
Expected<std::vector<std::int64_t>> match_accounts(
    Connection& conn, std::optional<std::span<const std::int64_t>> allowed, std::string_view typed);

// Trimmed of Unicode white space, every trailing "." removed, lower-cased.
std::string normalize_domain(std::string_view domain);

// The trimmed display name, or when that is empty the address up to its
// first "@" (the whole address without one).
std::string sender_label(std::string_view display_name, std::string_view address);

}  // namespace fm::store
