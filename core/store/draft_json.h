// The draft and template rows' JSON columns (recipient lists, the quoted
// message, template-field labels) and the draft restore point, the snapshot
// of a draft that travels with it to the composer and comes back to revert
// it. Loading a row never fails on these columns: an unreadable value loads
// as empty. The restore point is read strictly, since it comes in as an
// argument.
//
// Values only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/json/reader.h"

namespace fm::store {

// One recipient: display name (may be empty) and address, as entered.
struct WireAddr {
    std::string name;     // "n"
    std::string address;  // "a"
    friend bool operator==(const WireAddr&, const WireAddr&) = default;
};

// The document mode of a quote's HTML, in the order the mode names are listed.
enum class QuoteMode : std::uint8_t { Quirks, LimitedQuirks, NoQuirks };

struct Quote {
    std::string from_name;
    std::string from_address;
    std::int64_t date = 0;
    std::string html;
    std::string text;
    bool plain = false;
    std::optional<std::string> line;  // the attribution line heading the quote
    QuoteMode mode = QuoteMode::Quirks;
    friend bool operator==(const Quote&, const Quote&) = default;
};

// Where a draft's server copy is.
struct DraftServerCopy {
    std::int64_t mailbox = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> uidvalidity;
    friend bool operator==(const DraftServerCopy&, const DraftServerCopy&) = default;
};

struct DraftRestore {
    std::int64_t id = 0;
    std::int64_t account = 0;
    std::int64_t identity = 0;
    std::vector<WireAddr> to;  // written as [name, address] pairs
    std::vector<WireAddr> cc;
    std::vector<WireAddr> bcc;
    std::string subject;
    std::string html;
    std::string text;
    std::optional<Quote> quote;
    std::int64_t updated_at = 0;
    std::optional<DraftServerCopy> server;
    bool server_dirty = false;
    std::optional<std::int64_t> server_due;
    std::vector<std::string> template_fields;
    friend bool operator==(const DraftRestore&, const DraftRestore&) = default;
};

namespace drafts {

std::string encode_recipients(std::span<const WireAddr> recipients);
// Anything but an array of WireAddr (trailing text included) gives the empty list.
std::vector<WireAddr> decode_recipients(std::string_view text);

// None for the empty list (the column is NULL), else the array text.
std::optional<std::string> encode_template_labels(std::span<const std::string> labels);
// NULL, or text that is not an array of strings, gives the empty list.
std::vector<std::string> decode_template_labels(std::optional<std::string_view> text);

// Code 2, "restore point: " followed by the reader's message and position.
Expected<DraftRestore> decode_restore_point(std::string_view text);

}  // namespace drafts

std::string serialize_quote(const Quote& quote);
// None when the text does not decode as a Quote.
std::optional<Quote> decode_quote(std::string_view text);

namespace compose_model {
std::string encode_restore_point(const DraftRestore& restore);
}  // namespace compose_model

namespace json {
Result<Quote> read_quote_text(std::string_view text);
Result<DraftRestore> read_restore_point(std::string_view text);
}  // namespace json

}  // namespace fm::store
