// Serialisation of CSS tokens (CSSOM "serialize an identifier" and
// "serialize a string", and the number forms of CSS values).
//
// Serialising is idempotent: tokenizing the text written for a token gives a
// token that is written as the same text again. The display code relies on
// this to tell a clean value (one that comes back unchanged from the filter)
// from one that the filter rewrote.
#pragma once

#include <string>
#include <string_view>

#include "css/token.h"

namespace fm::css {

// Appends one token. White space is written as one space; comments as
// "/*" text "*/"; bad strings and bad URLs as their source text in `source`
// (pass the text the token was read from; without it they write nothing).
void serialize_token(const Token& token, std::string& out, std::string_view source = {});

// Writes an identifier, escaping what would not read back as the same one.
void serialize_identifier(std::string_view ident, std::string& out);
// As serialize_identifier, for text after the start of a name (a hash or a
// unit's tail): a leading digit or "-" is not escaped.
void serialize_name(std::string_view name, std::string& out);
// A double-quoted string.
void serialize_string(std::string_view text, std::string& out);
// The contents of an unquoted url( ), escaped.
void serialize_url(std::string_view url, std::string& out);
// A number: the shortest decimal text that reads back as the same value, in
// plain notation between 1e-7 and 1e21, with "+" kept when it was written
// and ".0" added to a whole number that was not written as an integer.
void serialize_number(double value, NumericType type, char sign, std::string& out);

}  // namespace fm::css
