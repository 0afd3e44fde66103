// The header fields that unsubscribing and the safety analysis read, in
// parsed form: List-Unsubscribe URIs, List-Unsubscribe-Post values,
// DKIM-Signature tag lists, Authentication-Results values, the List-Id key
// and phrase and the first From mailbox; mailto: URLs; and the list's
// identity (key, label) and one-click request read from that record.
//
// Only parsing here: choosing a way to leave a list and verifying a
// one-click request is the safety analysis's. Nothing fails: malformed
// fields give empty parts of the record.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/message.h"

namespace fm::mime::unsubscribe {

inline constexpr std::size_t kMaxUnsubscribeUris = 16;
inline constexpr std::size_t kMaxUriBytes = 4096;
inline constexpr std::size_t kMaxMailtoSubjectChars = 255;
inline constexpr std::size_t kMaxMailtoBodyChars = 4096;

// One DKIM-Signature field's tags (RFC 6376 tag-list syntax).
struct DkimTags {
    std::vector<std::string> signed_headers;  // h=, lower case
    std::string signature;                    // b=, white space removed
    std::optional<std::string> domain;        // d=, lower case, trailing dots removed
    std::optional<std::string> selector;      // s=, lower case
    bool well_formed = false;
    friend bool operator==(const DkimTags&, const DkimTags&) = default;
};

struct ListHeaders {
    std::vector<std::string> unsubscribe_uris;  // of the first List-Unsubscribe field
    std::vector<std::string> unsubscribe_post;  // non-empty List-Unsubscribe-Post values
    std::vector<DkimTags> dkim_signatures;
    std::vector<std::string> authentication_results;
    std::optional<std::string> list_id;
    std::optional<std::string> list_name;  // the List-Id phrase; only with list_id
    std::optional<message::MessageAddress> from_mailbox;
    std::size_t unsubscribe_field_count = 0;
    std::size_t post_field_count = 0;  // before empty values were dropped
    friend bool operator==(const ListHeaders&, const ListHeaders&) = default;
};

struct MailtoTarget {
    std::string address;                 // normalised
    std::optional<std::string> subject;  // absent when empty
    std::optional<std::string> body;     // absent when empty
    friend bool operator==(const MailtoTarget&, const MailtoTarget&) = default;
};

// Reads only the header block of `raw`; the empty record when there is none.
ListHeaders list_headers(std::string_view raw);

// The URIs between "<" and ">" outside comments, white space dropped; 1 to
// kMaxUriBytes bytes each, at most kMaxUnsubscribeUris.
std::vector<std::string> parse_unsubscribe_uris(std::string_view value);

DkimTags parse_dkim_tags(std::string_view value);

// The first acceptable address of a mailto: URL (path, then to= values) with
// its subject and body; none for another scheme or no acceptable address.
std::optional<MailtoTarget> parse_mailto(std::string_view url);

// The key under which a list is recognised across messages: the List-Id, else
// the sender's address lower-cased.
std::optional<std::string> list_key(const ListHeaders& headers);
// A name to show for the list: the List-Id phrase, else the sender's name.
std::optional<std::string> list_label(const ListHeaders& headers);
// Some List-Unsubscribe-Post value asks for one-click unsubscribing.
bool has_one_click(const ListHeaders& headers);

}  // namespace fm::mime::unsubscribe
