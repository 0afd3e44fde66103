#include "imap/date.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "imap/text_internal.h"

namespace fm::imap::date {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

Civil civil_from_instant(std::int64_t instant) {
    std::int64_t days = floor_div(instant, 86400);
    std::int64_t secs = instant - days * 86400;
    std::int64_t z = days + 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    unsigned d = unsigned(doy - (153 * mp + 2) / 5 + 1);
    unsigned m = unsigned(mp < 10 ? mp + 3 : mp - 9);
    std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return {y, m, d, unsigned(secs / 3600), unsigned((secs / 60) % 60), unsigned(secs % 60)};
}

bool parse_number(std::string_view s, std::int64_t& out, bool allow_minus) {
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || (allow_minus && s.front() == '-'))) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || v > std::uint64_t(INT64_MAX)) return false;
    out = neg ? -std::int64_t(v) : std::int64_t(v);
    return true;
}

bool two_digits(std::string_view s, std::int64_t& out) {
    if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
    out = (s[0] - '0') * 10 + (s[1] - '0');
    return true;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    std::int64_t y = month <= 2 ? year - 1 : year;
    std::int64_t era = floor_div(y, 400);
    std::int64_t yoe = y - era * 400;
    std::int64_t mp = month <= 2 ? month + 9 : month - 3;
    std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string format_date(std::int64_t instant) {
    Civil c = civil_from_instant(instant);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%u-%s-%lld", c.day, kMonths[c.month - 1].data(),
                          static_cast<long long>(c.year));
    return std::string(buf, std::size_t(n));
}

std::string format_date_time(std::int64_t instant) {
    Civil c = civil_from_instant(instant);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%02u-%s-%04lld %02u:%02u:%02u +0000", c.day,
                          kMonths[c.month - 1].data(), static_cast<long long>(c.year), c.hour,
                          c.minute, c.second);
    return std::string(buf, std::size_t(n));
}

std::optional<std::int64_t> parse_date_time(std::string_view text) {
    text = trim_ascii_space(text);
    std::size_t sp = text.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    std::string_view date = text.substr(0, sp);
    std::string_view rest = text.substr(sp + 1);

    std::size_t d1 = date.find('-');
    if (d1 == std::string_view::npos) return std::nullopt;
    std::size_t d2 = date.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    std::int64_t day, year;
    if (!parse_number(date.substr(0, d1), day, false)) return std::nullopt;
    std::string_view month_name = date.substr(d1 + 1, d2 - d1 - 1);
    unsigned month = 0;
    for (unsigned m = 0; m < 12; ++m)
        if (iequals(month_name, kMonths[m])) month = m + 1;
    if (month == 0) return std::nullopt;
    if (!parse_number(date.substr(d2 + 1), year, true)) return std::nullopt;

    // The time and the zone, separated by runs of white space.
    std::string_view fields[2];
    int nfields = 0;
    std::size_t i = 0;
    while (i < rest.size() && nfields < 2) {
        while (i < rest.size() && is_ascii_space(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
        if (i > start) fields[nfields++] = rest.substr(start, i - start);
    }
    if (nfields < 2) return std::nullopt;

    std::string_view time = fields[0];
    std::size_t c1 = time.find(':');
    if (c1 == std::string_view::npos) return std::nullopt;
    std::size_t c2 = time.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return std::nullopt;
    std::int64_t hour, minute, second;
    if (!parse_number(time.substr(0, c1), hour, false) ||
        !parse_number(time.substr(c1 + 1, c2 - c1 - 1), minute, false) ||
        !parse_number(time.substr(c2 + 1), second, false))
        return std::nullopt;

    std::string_view zone = fields[1];
    std::int64_t zh, zm;
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') ||
        !two_digits(zone.substr(1, 2), zh) || !two_digits(zone.substr(3, 2), zm))
        return std::nullopt;
    std::int64_t sign = zone[0] == '+' ? 1 : -1;

    if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // Years this far out would overflow the day arithmetic; no server means them.
    if (year > 1'000'000'000'000 || year < -1'000'000'000'000) return std::nullopt;

    std::int64_t days = days_from_civil(year, month, unsigned(day));
    std::int64_t result;
    if (__builtin_mul_overflow(days, std::int64_t(86400), &result)) return std::nullopt;
    std::int64_t tod = hour * 3600 + minute * 60 + second - sign * (zh * 3600 + zm * 60);
    if (__builtin_add_overflow(result, tod, &result)) return std::nullopt;
    return result;
}

}  // namespace fm::imap::date
