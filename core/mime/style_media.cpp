#include "mime/style_media.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"
#include "css/serialize.h"

namespace fm::mime::stylesheet {
namespace {

constexpr std::array<std::string_view, 18> kFeatures = {
    "-webkit-max-device-pixel-ratio",
    "-webkit-min-device-pixel-ratio",
    "device-height",
    "device-width",
    "height",
    "max-device-height",
    "max-device-width",
    "max-height",
    "max-resolution",
    "max-width",
    "min-device-height",
    "min-device-width",
    "min-height",
    "min-resolution",
    "min-width",
    "orientation",
    "prefers-color-scheme",
    "width",
};

enum class QueryKind : std::uint8_t { Condition, Unconditional, Invalid, Never };

struct Query {
    QueryKind kind = QueryKind::Condition;
    std::string text;
    ColorScheme scheme = ColorScheme::Any;
};

// Reads "(name: value)" into the query; false when it is not one we know.
bool read_feature(css::Parser& block, Query& q, bool& scheme_seen) {
    const auto name_token = block.next();
    if (!name_token || (*name_token)->type != css::TokenType::Ident) return false;
    const std::string name = fm::text::ascii_lower((*name_token)->value());
    if (!std::binary_search(kFeatures.begin(), kFeatures.end(), name)) return false;
    if (!block.expect_colon()) return false;
    const auto value_token = block.next();
    if (!value_token) return false;
    const css::Token value = **value_token;
    if (value.opens_block() || !block.is_exhausted()) return false;

    if (name == "prefers-color-scheme") {
        if (scheme_seen || value.type != css::TokenType::Ident) return false;
        if (fm::text::iequals(value.value(), "dark"))
            q.scheme = ColorScheme::Dark;
        else if (fm::text::iequals(value.value(), "light"))
            q.scheme = ColorScheme::Light;
        else
            return false;
        scheme_seen = true;
        return true;
    }
    std::string written;
    if (value.type == css::TokenType::Number) {
        css::serialize_token(value, written);
    } else if (value.type == css::TokenType::Dimension) {
        static constexpr std::string_view kUnits[] = {"px", "em", "rem", "dppx", "dpi", "x"};
        const bool known = std::any_of(std::begin(kUnits), std::end(kUnits),
                                       [&](auto u) { return fm::text::iequals(value.unit(), u); });
        if (!known) return false;
        css::serialize_token(value, written);
    } else if (value.type == css::TokenType::Ident && name == "orientation" &&
               (fm::text::iequals(value.value(), "portrait") ||
                fm::text::iequals(value.value(), "landscape"))) {
        written = fm::text::ascii_lower(value.value());
    } else {
        return false;
    }
    if (!q.text.empty()) q.text += " and ";
    q.text += "(";
    q.text += name;
    q.text += ":";
    q.text += written;
    q.text += ")";
    return true;
}

Query of_kind(QueryKind kind) {
    Query q;
    q.kind = kind;
    return q;
}
Query invalid() {
    return of_kind(QueryKind::Invalid);
}
Query never() {
    return of_kind(QueryKind::Never);
}
Query unconditional() {
    return of_kind(QueryKind::Unconditional);
}

Query read_query(css::Parser& p) {
    Query q;
    bool type_seen = false;
    bool and_pending = false;
    bool first = true;
    bool scheme_seen = false;
    int features = 0;
    for (;;) {
        const auto next = p.next();
        if (!next) break;
        const css::Token& t = **next;
        const bool was_first = first;
        first = false;
        if (t.type == css::TokenType::Ident) {
            if (was_first && fm::text::iequals(t.value(), "only")) continue;
            if (type_seen || features > 0) {
                if (!fm::text::iequals(t.value(), "and") || and_pending) return invalid();
                and_pending = true;
                continue;
            }
            const std::string type = fm::text::ascii_lower(t.value());
            if (type == "all") {
                type_seen = true;
            } else if (type == "screen") {
                type_seen = true;
                q.text = "screen";
            } else if (type == "tv" || type == "not" || type == "print" || type == "speech" ||
                       type == "handheld") {
                return never();
            } else {
                return invalid();
            }
            continue;
        }
        if (t.type == css::TokenType::OpenParen) {
            if ((type_seen || features > 0) && !and_pending) return invalid();
            const auto ok = p.parse_nested_block(
                [&](css::Parser& block) { return read_feature(block, q, scheme_seen); });
            if (!ok || !*ok) return invalid();
            and_pending = false;
            ++features;
            continue;
        }
        return invalid();
    }
    if (and_pending) return invalid();
    if (features == 0) return type_seen ? unconditional() : invalid();
    if (q.text == "screen") q.text.clear();
    return q;
}

}  // namespace

MediaListResult parse_media_list(css::Parser& input) {
    std::vector<Query> queries;
    for (;;) {
        queries.push_back(input.parse_until_before(css::kComma, read_query));
        if (!input.next()) break;  // else the comma
    }
    bool invalid = false;
    std::vector<const Query*> remaining;
    for (const auto& q : queries) {
        if (q.kind == QueryKind::Unconditional)
            return {MediaListResult::Kind::Unconditional, nullptr};
        if (q.kind == QueryKind::Invalid) invalid = true;
        if (q.kind == QueryKind::Condition) remaining.push_back(&q);
    }
    if (invalid || remaining.empty()) return {};
    const ColorScheme scheme = remaining.front()->scheme;
    for (const Query* q : remaining)
        if (q->scheme != scheme) return {};
    auto condition = std::make_shared<MediaCondition>();
    condition->scheme = scheme;
    const bool any_empty = std::any_of(remaining.begin(), remaining.end(),
                                       [](const Query* q) { return q->text.empty(); });
    if (!any_empty) {
        for (const Query* q : remaining) {
            if (!condition->text.empty()) condition->text.push_back(',');
            condition->text += q->text;
        }
    }
    return {MediaListResult::Kind::Conditional, std::move(condition)};
}

MediaListResult parse_media_list(std::string_view text) {
    css::Parser input(text);
    return parse_media_list(input);
}

}  // namespace fm::mime::stylesheet
