// The two halves of read_json, apart for tests and the fuzzer.
//
// read_well_formed_json is a reader of our own for the common case: it builds
// exactly the value the SAX reader builds, several times faster, and answers
// none at the first thing it does not accept outright (any syntax error, a
// repeated key under Refuse, the nesting limit, a number it cannot convert
// exactly). read_json then reads the text again with read_json_sax, whose
// answer (value or error message) holds. So the SAX
// reader alone decides every error text and every doubtful input; the fast
// reader must only never accept what the SAX reader refuses, nor build a
// different value.
#pragma once

#include <optional>
#include <string_view>

#include "agent-protocol/json_reader.h"

namespace fm::agent_protocol::detail {

std::optional<Json> read_well_formed_json(std::string_view text, RepeatedKeys repeated);

// The SAX reader over nlohmann's lexer, after replace_lone_surrogates (no
// byte order mark or NUL checks: read_json makes them first).
Expected<Json> read_json_sax(std::string_view text, RepeatedKeys repeated);

}  // namespace fm::agent_protocol::detail
