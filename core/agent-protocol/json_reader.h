// The JSON reader and writer of the agent protocol, shared by the app's agent
// server and the agent bridge.
//
// The reader is a SAX handler of our own over nlohmann's parser, so it can
// enforce what the DOM parser cannot: a key given twice in one object is
// refused (RepeatedKeys::Refuse, used for every record of the agent socket) or
// keeps its last value (RepeatedKeys::KeepLast, the bridge's MCP lines), and
// arrays and objects nest at most kMaxJsonDepth levels. Integers stay apart
// from other numbers: a non-negative integer without fraction or exponent is
// an unsigned value, a negative one a signed value, everything else (an
// exponent, a fraction, "-0", a magnitude past 64 bits) a floating value.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fm::agent_protocol {

// nlohmann's default object type is a sorted std::map, so every object we
// write comes out with its keys in ascending byte order.
using Json = nlohmann::json;

// Deep nesting is the cheapest way to exhaust a recursive consumer (our writer,
// the result hardening walk); the outermost array or object counts as level 1.
inline constexpr std::size_t kMaxJsonDepth = 127;

enum class RepeatedKeys : bool { Refuse, KeepLast };

// Reads exactly one JSON value, with nothing but JSON white space around it.
// A lone surrogate escape ("\ud83d" without its other half, which JSON's
// grammar allows and JavaScript writes for an emoji cut in two) reads as
// U+FFFD.
// Failure: ErrorCode::InvalidArgument whose message is the reader's
// description ("duplicate field `id`", "recursion limit exceeded", a syntax
// error with its position, ...).
Expected<Json> read_json(std::string_view text, RepeatedKeys repeated = RepeatedKeys::Refuse);

// The text with every escape of a lone surrogate replaced by "\uFFFD" (the
// same length, so positions in error messages still hold); `text` itself when
// there is none, else a view of `storage`. nlohmann's lexer refuses lone
// surrogates, so every reader of outside JSON passes its text through this.
std::string_view replace_lone_surrogates(std::string_view text, std::string& storage);

// Compact JSON (no white space), strings escaped as JSON requires and written
// as UTF-8 otherwise; an invalid UTF-8 byte inside a string is written as
// U+FFFD instead of failing. Never throws.
std::string write_json(const Json& value);

// Appends the compact JSON form of one string to `out` (the same escaping).
void append_json_string(std::string& out, std::string_view text);

}  // namespace fm::agent_protocol
