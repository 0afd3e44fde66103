#include "store/ops/privacy.h"

#include <ctime>

#include "base/text.h"
#include "safety/domain.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

}  // namespace

std::int64_t local_day_number(std::int64_t t) {
    constexpr std::int64_t kDay = 86'400;
    const auto tt = static_cast<std::time_t>(t);
    std::tm tm{};
    const std::int64_t offset = localtime_r(&tt, &tm) != nullptr ? tm.tm_gmtoff : 0;
    const std::int64_t local = t + offset;
    return local / kDay - (local % kDay < 0 ? 1 : 0);
}

Expected<bool> privacy_report_enabled(Connection& conn) {
    auto st = conn.cached("SELECT enabled FROM privacy_report_setting WHERE id = 1");
    if (!st) return pass(st);
    auto row = (*st)->step();
    if (!row) return pass(row);
    return !*row || (*st)->int64(0) != 0;
}

Expected<void> add_privacy_stat(Connection& conn, std::int64_t day, std::int64_t kind,
                                std::string_view domain, std::int64_t count) {
    if (count < 1) return {};
    auto st = conn.cached(
        "INSERT INTO privacy_stat (day, kind, domain, count) VALUES (?1, ?2, ?3, ?4)\n"
        "         ON CONFLICT (day, kind, domain) DO UPDATE SET count = count + excluded.count");
    if (!st) return pass(st);
    (*st)->bind(1, day).bind(2, kind).bind(3, domain).bind(4, count);
    if (auto r = (*st)->run(); !r) return pass(r);
    return {};
}

Expected<bool> privacy_domain_allowed(Connection& conn, std::int64_t day, std::string_view domain) {
    {
        auto st = conn.cached(
            "SELECT EXISTS (SELECT 1 FROM privacy_stat WHERE day = ?1 AND kind = ?2 AND domain = "
            "?3)");
        if (!st) return pass(st);
        (*st)->bind(1, day).bind(2, 1).bind(3, domain);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row && (*st)->int64(0) != 0) return true;
    }
    auto st = conn.cached("SELECT COUNT(*) FROM privacy_stat WHERE day = ?1 AND kind = ?2");
    if (!st) return pass(st);
    (*st)->bind(1, day).bind(2, 1);
    auto row = (*st)->step();
    if (!row) return pass(row);
    return *row && (*st)->int64(0) < kPrivacyDomainsPerDay;
}

std::string privacy_stat_domain(std::string_view address) {
    const std::string_view a = fm::text::trim(address);
    const std::size_t at = a.rfind('@');
    if (at == std::string_view::npos) return {};
    std::string_view host = a.substr(at + 1);
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty()) return {};
    std::string lower = fm::text::ascii_lower(host);
    auto registrable = safety::domain::registrable_domain(lower);
    return registrable ? std::move(*registrable) : lower;
}

}  // namespace fm::store
