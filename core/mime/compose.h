// Pieces of outgoing messages: header lines folded at column 78, text parts
// (UTF-8, quoted-printable), attachment parts (Base64 with RFC 2047 and RFC
// 2231 file names), multiparts with our own boundary form, message
// identifiers; address normalisation and address header words; and the
// extraction kind of an attachment.
//
// Pure functions; any thread. Every builder returns owned bytes with CRLF
// line ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fm::mime::compose {

enum class ExtractionKind : std::uint8_t { Pdf = 0, Image = 1, Other = 2 };

ExtractionKind extraction_kind(std::string_view media_type,
                               std::optional<std::string_view> filename, std::string_view data);

struct MimePart {
    std::string headers;  // complete header lines, each ending in CRLF
    std::string body;
};

// Appends headers, CRLF and body.
void write_part(std::string& out, const MimePart& part);

struct BoundarySource {
    std::uint64_t seed = 0;
    std::uint32_t counter = 0;  // 0 before the first multipart
};

struct OutgoingAttachment {
    std::string filename;
    std::string mime_type;
    std::string data;
    std::optional<std::string> content_id;  // set for inline images
};

struct MailRecipient {
    std::string name;
    std::string address;
};

void write_header(std::string& out, std::string_view name, const std::vector<std::string>& words);
MimePart text_part(std::string_view subtype, std::string_view text);
MimePart attachment_part(const OutgoingAttachment& attachment, bool inline_image);
MimePart multipart(std::string_view subtype, BoundarySource& boundaries,
                   const std::vector<MimePart>& children);
// Appends `text` with `"`, `&`, `<` and `>` as entities; the apostrophe and
// everything else stay. Per Unicode scalar: a quote followed by a combining
// mark is still escaped.
void escape_html_text(std::string& out, std::string_view text);

// Appends one paragraph, "<p>" + the escaped lines joined by "<br>" + "</p>",
// and empties `lines`; nothing for no lines.
void write_paragraph(std::string& out, std::vector<std::string_view>& lines);

// Plain text as paragraph HTML: lines grouped into paragraphs at empty
// lines, "> " quote levels as nested <blockquote type="cite"> elements.
std::string text_to_html_paragraphs(std::string_view text);

// The project's one Base64 encoder (base/base64.h), kept here for MIME callers.
std::string base64_encode(std::string_view bytes);
std::string clean_message_id(std::string_view text);
// The first identifier that cleans to 1 to 900 characters, in angle brackets.
std::optional<std::string> first_message_id(const std::vector<std::string>& texts);

// A domain with an empty or over-long label (63 bytes at most), a label that
// begins or ends with "-", or a character other than ASCII letters, digits
// and "-". Empty pieces around every "." count, so "a..b" and "a.b." are bad.
bool domain_has_bad_label(std::string_view domain);
// local@domain with the domain in lower-case ASCII (IDNA), or nullopt.
std::optional<std::string> normalize_address(std::string_view text);
// Code 400 "address rejected" with the parameter "address" as given.
CoreError address_rejected(std::string_view text);
std::vector<std::string> address_words(const MailRecipient& recipient, bool not_last);
std::vector<std::string> address_list_words(const std::vector<MailRecipient>& recipients);
std::vector<std::string> encoded_words(std::string_view text);
std::string quoted_string(std::string_view text);
std::string message_id_domain(std::string_view address);

}  // namespace fm::mime::compose
