// Every row of the committed oracle fixture (what the whatwg-url reference
// implementation makes of each input) against our parser: component by
// component, the serialization, and on failure the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.h"

namespace fm::url {
namespace {

using nlohmann::json;

json load_fixture() {
    std::ifstream in(FM_URL_ORACLE_FIXTURE);
    return json::parse(in);
}

std::string host_kind(const Url& url) {
    if (!url.host) return "none";
    switch (url.host->index()) {
        case 0:
            return "domain";
        case 1:
            return "ipv4";
        case 2:
            return "ipv6";
        case 3:
            return "opaque";
        default:
            return "empty";
    }
}

template <typename T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// The reference reports no error of its own for a forbidden code point in a
// domain; its strict second pass reports "domain-to-ASCII" instead.
bool reason_matches(ParseError error, const json& errors) {
    const std::string name(parse_error_name(error));
    auto has = [&](std::string_view e) {
        return std::find(errors.begin(), errors.end(), e) != errors.end();
    };
    if (has(name)) return true;
    return error == ParseError::DomainInvalidCodePoint && has("domain-to-ASCII");
}

TEST(UrlOracle, EveryFixtureRowMatchesTheReference) {
    const json fixture = load_fixture();
    ASSERT_GT(fixture.at("cases").size(), 300u);
    for (const json& row : fixture.at("cases")) {
        const std::string input = row.at("input");
        std::optional<Url> base;
        if (row.contains("base")) {
            auto parsed_base = parse(row.at("base").get<std::string>());
            ASSERT_TRUE(parsed_base) << row.at("base");
            base = std::move(*parsed_base);
        }
        SCOPED_TRACE(json(input).dump() + (base ? " against " + base->href() : std::string()));
        const ParseResult result = parse(input, base ? &*base : nullptr);

        const json* expected = &row;
        if (row.contains("icu72")) expected = &row.at("icu72");
        if (expected->value("failure", false)) {
            ASSERT_FALSE(result) << "parsed as " << result->href();
            if (expected->contains("errors")) {
                EXPECT_TRUE(reason_matches(result.error(), expected->at("errors")))
                    << parse_error_name(result.error()) << " not in "
                    << expected->at("errors").dump();
            }
            continue;
        }
        ASSERT_TRUE(result) << parse_error_name(result.error());
        const Url& url = *result;
        EXPECT_EQ(url.href(), expected->at("href"));
        EXPECT_EQ(url.scheme, expected->at("scheme"));
        EXPECT_EQ(url.username, expected->at("username"));
        EXPECT_EQ(url.password, expected->at("password"));
        EXPECT_EQ(host_kind(url), expected->at("host_kind"));
        EXPECT_EQ(url.host ? json(url.host_text()) : json(nullptr), expected->at("host"));
        EXPECT_EQ(optional_json(url.port), expected->at("port"));
        EXPECT_EQ(url.path_text(), expected->at("path"));
        EXPECT_EQ(url.has_opaque_path(), expected->at("opaque_path"));
        EXPECT_EQ(optional_json(url.query), expected->at("query"));
        EXPECT_EQ(optional_json(url.fragment), expected->at("fragment"));

        // The serialization is a fixed point of the parser.
        auto again = parse(url.href());
        ASSERT_TRUE(again) << parse_error_name(again.error());
        EXPECT_EQ(again->href(), url.href());
    }
}

}  // namespace
}  // namespace fm::url
