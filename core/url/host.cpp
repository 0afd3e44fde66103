#include "url/host.h"

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "base/text.h"
#include "url/percent_encoding.h"

namespace fm::url {
namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
using text::hex_value;

// UTS #46 errors that the standard's non-strict mode does not treat as
// failures: the hyphen rules (CheckHyphens off) and the DNS length rules
// (VerifyDnsLength off). ICU always checks them and only reports them.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return idna;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    // Punycode rarely grows a label much; start with room for twice the input
    // and let ICU tell us the exact size when that is not enough.
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

// The standard's IPv4 number parser. Values past 2^32 are all out of range
// for every position, so they saturate instead of growing.
std::optional<std::uint64_t> ipv4_number_parse(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char ch : input) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(ch)) {
            digit = hex_value(ch);
        } else if (is_ascii_digit(ch) && ch - '0' < radix) {
            digit = ch - '0';
        }
        if (digit < 0) return std::nullopt;
        value = std::min(kSaturated, value * static_cast<std::uint64_t>(radix) +
                                         static_cast<std::uint64_t>(digit));
    }
    return value;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

HostResult opaque_host_parse(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected(ParseError::HostInvalidCodePoint);
        }
    }
    if (input.empty()) return EmptyHost{};
    return OpaqueHost{percent_encode(input, EncodeSet::C0Control)};
}

}  // namespace

std::array<std::uint8_t, 16> Ipv6Address::bytes() const {
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 0xFF);
    }
    return out;
}

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (is_ascii(domain)) {
        // Browsers take ASCII domains as they are, only lower-cased, so the
        // standard skips UTS #46 for them (no validation of "xn--" labels).
        result = text::ascii_lower(domain);
    } else {
        auto converted = uts46_to_ascii(domain);
        if (!converted || !is_ascii(*converted)) return std::unexpected(ParseError::DomainToAscii);
        result = std::move(*converted);
    }
    if (result.empty()) return std::unexpected(ParseError::DomainToAscii);
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
            return std::unexpected(ParseError::DomainInvalidCodePoint);
        }
    }
    return result;
}

bool ends_in_a_number(std::string_view domain) {
    std::vector<std::string_view> parts = split_on_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) {
        return true;
    }
    return ipv4_number_parse(last).has_value();
}

std::expected<Ipv4Address, ParseError> ipv4_parse(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(ParseError::Ipv4TooManyParts);
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto n = ipv4_number_parse(parts[i]);
        if (!n) return std::unexpected(ParseError::Ipv4NonNumericPart);
        numbers[i] = *n;
    }
    const std::size_t count = parts.size();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::unexpected(ParseError::Ipv4OutOfRangePart);
    }
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
        return std::unexpected(ParseError::Ipv4OutOfRangePart);
    }
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return Ipv4Address{static_cast<std::uint32_t>(ipv4)};
}

std::expected<Ipv6Address, ParseError> ipv6_parse(std::string_view input) {
    Ipv6Address address;
    auto& pieces = address.pieces;
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
    };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::unexpected(ParseError::Ipv6InvalidCompression);
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return std::unexpected(ParseError::Ipv6TooManyPieces);
        if (at(pointer) == ':') {
            if (compress) return std::unexpected(ParseError::Ipv6MultipleCompression);
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 0x10 + static_cast<std::uint32_t>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::unexpected(ParseError::Ipv4InIpv6InvalidCodePoint);
            pointer -= length;
            if (piece_index > 6) return std::unexpected(ParseError::Ipv4InIpv6TooManyPieces);
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                std::optional<std::uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::unexpected(ParseError::Ipv4InIpv6InvalidCodePoint);
                    }
                }
                if (!is_ascii_digit(at(pointer))) {
                    return std::unexpected(ParseError::Ipv4InIpv6InvalidCodePoint);
                }
                while (is_ascii_digit(at(pointer))) {
                    const auto number = static_cast<std::uint32_t>(at(pointer) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::unexpected(ParseError::Ipv4InIpv6InvalidCodePoint);
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255)
                        return std::unexpected(ParseError::Ipv4InIpv6OutOfRangePart);
                    ++pointer;
                }
                pieces[piece_index] =
                    static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::unexpected(ParseError::Ipv4InIpv6TooFewParts);
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == -1) return std::unexpected(ParseError::Ipv6InvalidCodePoint);
        } else if (at(pointer) != -1) {
            return std::unexpected(ParseError::Ipv6InvalidCodePoint);
        }
        pieces[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(pieces[piece_index], pieces[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::unexpected(ParseError::Ipv6TooFewPieces);
    }
    return address;
}

HostResult host_parse(std::string_view input, IsOpaque is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::unexpected(ParseError::Ipv6Unclosed);
        auto v6 = ipv6_parse(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected(v6.error());
        return *v6;
    }
    if (is_opaque == IsOpaque::Yes) return opaque_host_parse(input);
    // Percent-decoded bytes that are no UTF-8 become U+FFFD for the standard,
    // which UTS #46 refuses; ICU refuses ill-formed UTF-8 the same way.
    const std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(ascii.error());
    if (ends_in_a_number(*ascii)) {
        auto v4 = ipv4_parse(*ascii);
        if (!v4) return std::unexpected(v4.error());
        return *v4;
    }
    return Domain{std::move(*ascii)};
}

std::string serialize_ipv4(Ipv4Address address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address.value >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    const auto& pieces = address.pieces;
    // The first longest run of at least two zero pieces.
    std::optional<std::size_t> compress;
    std::size_t longest = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && pieces[end] == 0) ++end;
        if (end - i > longest) {
            longest = end - i;
            compress = i;
        }
        i = end;
    }
    std::string out;
    out.reserve(39);
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && pieces[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buffer[4];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, pieces[i], 16);
        out.append(buffer, end);
        if (i != 7) out.push_back(':');
    }
    return out;
}

std::string serialize_host(const Host& host) {
    struct Visitor {
        std::string operator()(const Domain& d) const { return d.name; }
        std::string operator()(const Ipv4Address& a) const { return serialize_ipv4(a); }
        std::string operator()(const Ipv6Address& a) const { return "[" + serialize_ipv6(a) + "]"; }
        std::string operator()(const OpaqueHost& o) const { return o.text; }
        std::string operator()(const EmptyHost&) const { return {}; }
    };
    return std::visit(Visitor{}, host);
}

}  // namespace fm::url
