#include "imap/text_internal.h"

#include <charconv>

namespace fm::imap {
namespace {
template <typename T>
bool parse_unsigned(std::string_view s, T& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}
}  // namespace

bool parse_u32(std::string_view s, std::uint32_t& out) {
    return parse_unsigned(s, out);
}
bool parse_u64(std::string_view s, std::uint64_t& out) {
    return parse_unsigned(s, out);
}

}  // namespace fm::imap
