// Text of text/plain body parts: which parts count as plain text, undoing
// format=flowed (RFC 3676) and line-end normalisation; and the splitting of
// percent-encoded lists found in unsubscribe headers.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mime/parser.h"

namespace fm::mime::text {

// No Content-Type, bare "text", or text/plain (ASCII case ignored).
bool is_plain_text(const Part& part);

// The part's decoded text unflowed when it declares format=flowed, otherwise
// with CRLF turned into LF (lone CRs stay).
std::string normalize_part_text(const Part& part, std::string_view text);

// Undoes format=flowed; `delsp` removes the space that ends each flowed line.
std::string unflow(std::string_view text, bool delsp);

// One ">" per quote level, a space when quoted and not empty, the line, LF.
void write_flowed_line(std::string& out, std::size_t depth, std::string_view line);

// The pieces between separators (empty ones too), each percent-decoded and
// read as UTF-8 with U+FFFD for invalid sequences.
std::vector<std::string> split_percent_decoded(std::string_view text, char separator);

}  // namespace fm::mime::text
