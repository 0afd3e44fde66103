#include "store/ops/sender_names.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

#include "imap/capabilities.h"
#include "safety/consumer_mail.h"
#include "safety/domain.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

constexpr std::array<std::string_view, 53> kRoleLocalParts = {
    "noreply",      "donotreply",    "reply",         "info",        "mail",       "email",
    "newsletter",   "newsletters",   "news",          "support",     "service",    "hello",
    "hallo",        "kontakt",       "contact",       "office",      "team",       "admin",
    "billing",      "invoice",       "invoices",      "rechnung",    "rechnungen", "notification",
    "notifications", "notify",       "alerts",        "alert",       "bounce",     "bounces",
    "mailerdaemon", "postmaster",    "sales",         "account",     "accounts",   "security",
    "updates",      "update",        "marketing",     "store",       "shop",       "orders",
    "order",        "help",          "feedback",      "webmaster",   "system",     "automated",
    "auto",         "kundenservice", "servicedesk",   "shares",      "calendar"};
constexpr std::array<std::string_view, 28> kLegalForms = {
    "gmbh", "mbh", "ag",   "kg",      "kgaa",  "ohg",         "gbr",     "ug",      "ev",   "se",
    "co",   "inc", "incorporated", "llc", "llp", "ltd", "limited", "plc", "corp", "corporation",
    "company", "sas", "sarl", "srl", "spa", "bv", "nv", "haftungsbeschr\xc3\xa4nkt"};
constexpr std::array<std::string_view, 21> kRoleNameWords = {
    "team",     "news",      "info",       "sales",      "alerts",       "orders",
    "support",  "service",   "noreply",    "billing",    "updates",      "security",
    "rechnung", "marketing", "newsletter", "rechnungen", "servicedesk",  "newsletters",
    "notification", "kundenservice", "notifications"};
constexpr std::array<std::string_view, 11> kTrailingWords = {"de", "eu", "at", "ch", "uk", "fr",
                                                             "io", "co", "com", "net", "org"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

std::vector<std::string_view> split_any(std::string_view text, std::string_view seps) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || seps.find(text[i]) != std::string_view::npos) {
            if (i > start) out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// Splits at Unicode white space, "," and ".".
std::vector<std::string> name_pieces(std::string_view name) {
    std::vector<std::string> out;
    std::string current;
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(name.size());
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, len, c);
        if (c >= 0 && (u_isUWhiteSpace(c) || c == ',' || c == '.')) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.append(name.substr(static_cast<std::size_t>(start),
                                       static_cast<std::size_t>(i - start)));
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::string_view local_part_of(std::string_view address) {
    const std::string_view a = unicode_trim(address);
    const std::size_t at = a.rfind('@');
    std::string_view local = at == std::string_view::npos ? std::string_view() : a.substr(0, at);
    const std::size_t plus = local.find('+');
    if (plus != std::string_view::npos) local = local.substr(0, plus);
    return local;
}

}  // namespace

std::string fold_local_part(std::string_view text) {
    std::string lower = unicode_lower(text);
    std::erase_if(lower, [](char c) { return c == '-' || c == '.' || c == '_'; });
    return lower;
}

std::string alnum_lower(std::string_view text) {
    std::string kept;
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(text.size());
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
        if (c >= 0 && (u_isUAlphabetic(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                       u_isdigit(c) || u_getNumericValue(c) != U_NO_NUMERIC_VALUE)) {
            kept.append(text.substr(static_cast<std::size_t>(start),
                                    static_cast<std::size_t>(i - start)));
        }
    }
    return unicode_lower(kept);
}

bool is_name_word(std::string_view folded) {
    return !contains(kLegalForms, folded) && !contains(kRoleNameWords, folded);
}

Expected<std::unordered_set<std::string>> own_domains(Connection& conn) {
    std::unordered_set<std::string> out;
    if (auto r = collect_own_domains(conn, out); !r) return std::unexpected(std::move(r.error()));
    return out;
}

Expected<void> collect_own_domains(Connection& conn, std::unordered_set<std::string>& out) {
    auto st = conn.cached("SELECT address FROM account UNION SELECT address FROM identity");
    if (!st) return pass(st);
    while (true) {
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (!*row) break;
        const std::string_view a = unicode_trim((*st)->text_view(0));
        const std::size_t at = a.rfind('@');
        if (at == std::string_view::npos) continue;
        auto d = safety::domain::registrable_domain(a.substr(at + 1));
        if (d && !d->empty()) out.insert(std::move(*d));
    }
    return {};
}

bool is_provider_domain(std::string_view domain) {
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (safety::is_consumer_mail_domain(domain)) return true;
    static const std::unordered_set<std::string> providers = [] {
        const auto list = imap::session::provider_mail_domains();
        return std::unordered_set<std::string>(list.begin(), list.end());
    }();
    return providers.contains(std::string(domain));
}

bool classify_sender_name(std::string_view from_name, std::string_view from_addr,
                          std::string_view sender_domain) {
    // 1. Role address.
    const std::string_view local = local_part_of(from_addr);
    if (contains(kRoleLocalParts, fold_local_part(local))) return true;
    for (const std::string_view piece : split_any(local, "-._")) {
        if (contains(kRoleLocalParts, fold_local_part(piece))) return true;
    }
    // 2. Empty name.
    const std::string_view name = unicode_trim(from_name);
    if (name.empty()) return false;
    // 3. Domain labels.
    const std::vector<std::string_view> labels = split_any(sender_domain, ".");
    const std::string first = labels.empty() ? std::string() : alnum_lower(labels.front());
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < labels.size(); ++i) rest.push_back(alnum_lower(labels[i]));
    if (first.size() >= 3) {
        // 4. The name spells the domain's label.
        std::vector<std::string> words;
        for (const std::string& p : name_pieces(name)) {
            std::string w = alnum_lower(p);
            if (!w.empty()) words.push_back(std::move(w));
        }
        while (words.size() > 1 &&
               (std::find(rest.begin(), rest.end(), words.back()) != rest.end() ||
                contains(kTrailingWords, words.back()))) {
            words.pop_back();
        }
        std::vector<std::string> kept;
        for (std::string& w : words) {
            if (is_name_word(w)) kept.push_back(std::move(w));
        }
        std::string joined;
        for (const std::string& w : kept) joined += w;
        if (joined == first && !kept.empty()) {
            if (kept.size() == 1) return true;
            const std::string local_alnum = alnum_lower(local);
            const bool person_local =
                local_alnum != first &&
                std::find(kept.begin(), kept.end(), local_alnum) != kept.end();
            bool person_pattern = false;
            if (!person_local) {
                std::vector<std::string> pieces;
                for (const std::string_view p : split_any(local, "-._")) {
                    std::string a = alnum_lower(p);
                    if (!a.empty()) pieces.push_back(std::move(a));
                }
                if (pieces.size() == 2 && pieces[1] == kept.back()) {
                    const std::string& f = kept.front();
                    person_pattern = pieces[0] == f ||
                                     (pieces[0].size() == 1 && !f.empty() && f[0] == pieces[0][0]);
                }
            }
            if (!person_local && !person_pattern) return true;
        }
    }
    // 5. Name words.
    std::vector<std::string> folded;
    for (const std::string& p : name_pieces(name)) {
        std::string w = fold_local_part(p);
        if (!w.empty()) folded.push_back(std::move(w));
    }
    if (folded.size() >= 2 && contains(kLegalForms, folded.back())) return true;
    for (const std::string& w : folded) {
        if (contains(kRoleNameWords, w)) return true;
    }
    return false;
}

}  // namespace fm::store
