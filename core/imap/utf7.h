// Modified UTF-7 mailbox names (RFC 3501 section 5.1.3). The core keeps names
// as UTF-8; they are encoded right before they enter a command and decoded
// when a server sends them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fm::imap::utf7 {

// Never fails; invalid UTF-8 in the input is encoded as U+FFFD.
std::string encode(std::string_view name);
// None when the name is not valid modified UTF-7.
std::optional<std::string> decode(std::string_view name);
// decode(), or the name unchanged: some servers send raw UTF-8 names.
std::string decode_or_raw(std::string_view name);
// Writes the pending UTF-16 units as one shift sequence and empties the list.
void flush_shift(std::vector<char16_t>& pending, std::string& out);

}  // namespace fm::imap::utf7
