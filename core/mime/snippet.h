// The message snippet (the preview under list rows and in notifications) and
// the line tests it shares with quote detection: separator lines of replied
// and forwarded mail, attribution lines and quoted header lines.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/plain_text.h"

namespace fm::mime::text {

// A snippet holds at most this many characters; lines are collected until
// kSnippetCollectChars are in, so that the cut can look for a space.
inline constexpr std::size_t kSnippetChars = 200;
inline constexpr std::size_t kSnippetCollectChars = 232;

// The first meaningful text of a message's lines.
std::string build_snippet(const std::vector<Line>& lines);
// build_snippet(split_lines(text)), cutting only the lines it reads.
std::string build_snippet_of_text(std::string_view text);

// On a trimmed, lower-cased line.
bool is_separator_line(std::string_view lower);
bool is_attribution_line(std::string_view lower);

// Appends `text` with white space collapsed and invisible characters dropped;
// returns the characters appended.
std::size_t append_collapsed(std::string& snippet, std::string_view text);

enum class QuoteHeaderKind : std::uint8_t { Sender = 0, SentDate = 1, Other = 2 };
std::optional<QuoteHeaderKind> quote_header_kind(std::string_view line);

}  // namespace fm::mime::text
