#include "agent-protocol/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace fm::agent_protocol {
namespace {

std::string nested(std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonReader, NestingStopsAtTheLimitInBothModes) {
    for (const auto mode : {RepeatedKeys::Refuse, RepeatedKeys::KeepLast}) {
        EXPECT_TRUE(read_json(nested(127, '[', ']'), mode));
        const auto deep = read_json(nested(128, '[', ']'), mode);
        ASSERT_FALSE(deep);
        EXPECT_EQ(deep.error().message(), "recursion limit exceeded");

        std::string objects;
        for (int i = 0; i < 127; ++i) objects += "{\"a\":";
        EXPECT_TRUE(read_json(objects + "1" + std::string(127, '}'), mode));
        const auto deep_objects =
            read_json("[" + objects + "1" + std::string(127, '}') + "]", mode);
        ASSERT_FALSE(deep_objects);
        EXPECT_EQ(deep_objects.error().message(), "recursion limit exceeded");
    }
    // Far beyond the limit must fail the same way, without exhausting anything.
    EXPECT_FALSE(read_json(nested(1'000'000, '[', ']')));
}

TEST(JsonReader, RepeatedKeysAreRefusedOrKeepTheLastValue) {
    const std::string text = R"({"a":{"k":1,"k":2}})";
    const auto strict = read_json(text, RepeatedKeys::Refuse);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message(), "duplicate field `k`");

    const auto lax = read_json(text, RepeatedKeys::KeepLast);
    ASSERT_TRUE(lax);
    EXPECT_EQ((*lax)["a"]["k"], 2);
    // A repeated key whose first value was a container is replaced whole.
    const auto replaced = read_json(R"({"k":[1,{"x":1}],"k":"s"})", RepeatedKeys::KeepLast);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(write_json(*replaced), R"({"k":"s"})");
}

TEST(JsonReader, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        Json::value_t type;
    };
    const Case cases[] = {
        {"0", Json::value_t::number_unsigned},
        {"18446744073709551615", Json::value_t::number_unsigned},
        {"-1", Json::value_t::number_integer},
        {"-9223372036854775808", Json::value_t::number_integer},
        {"-0", Json::value_t::number_float},
        {"18446744073709551616", Json::value_t::number_float},
        {"-9223372036854775809", Json::value_t::number_float},
        {"1e2", Json::value_t::number_float},
        {"1.0", Json::value_t::number_float},
    };
    for (const auto& c : cases) {
        const auto v = read_json(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->type(), c.type) << c.text;
    }
}

TEST(JsonReader, RefusesAnythingButOneValue) {
    const char* const bad[] = {
        "",
        " ",
        "1 2",
        "{} x",
        "{\"a\":1,}",
        "[1,]",
        "nul",
        "'a'",
        "NaN",
        "1e999",
        "\xEF\xBB\xBF{}",    // a byte order mark is no white space
        "\"\xFF\"",          // invalid UTF-8 inside a string
        "\"\xED\xA0\x80\"",  // an encoded surrogate
        "\"a\nb\"",          // a raw control character
        "/* c */ 1",
    };
    for (const char* text : bad) {
        const auto v = read_json(text);
        EXPECT_FALSE(v) << text;
        if (!v) {
            EXPECT_EQ(v.error().code(), ErrorCode::InvalidArgument);
        }
    }
    EXPECT_TRUE(read_json(" \t\r\n{} \n"));
    // NUL is a byte like any other: after the value it is trailing garbage.
    EXPECT_FALSE(read_json(std::string_view("{}\0", 3)));
}

TEST(JsonReader, LoneSurrogateEscapesReadAsReplacementCharacters) {
    struct Case {
        std::string_view text;
        std::string value;
    };
    const Case cases[] = {
        {R"("abc\ud83d")", "abc\uFFFD"},  // JavaScript's text of an emoji cut in two
        {R"("\uDE00x")", "\uFFFDx"},
        {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"},
        {R"("\ud83d\u0041")", "\uFFFDA"},
        {R"("\ud83d\ude00")", "\U0001F600"},
        // An escaped backslash before "ud800" is no escape of a surrogate.
        {R"("\\ud800")", "\\ud800"},
        {R"("\\\ud800")", "\\\uFFFD"},
    };
    for (const auto mode : {RepeatedKeys::Refuse, RepeatedKeys::KeepLast}) {
        for (const auto& c : cases) {
            const auto v = read_json(c.text, mode);
            ASSERT_TRUE(v) << c.text << ": " << v.error().message();
            EXPECT_EQ(v->get<std::string>(), c.value) << c.text;
        }
        const auto keyed = read_json(R"({"k\udc00":"\ud800"})", mode);
        ASSERT_TRUE(keyed);
        EXPECT_EQ(write_json(*keyed), "{\"k\uFFFD\":\"\uFFFD\"}");
    }
    // A truncated escape, or one outside a string, is still an error.
    EXPECT_FALSE(read_json(R"("\ud83")"));
    EXPECT_FALSE(read_json(R"(\ud800)"));
}

TEST(JsonReader, WritesCompactlyInKeyOrderAndNeverThrowsOnBadUtf8) {
    const auto v = read_json(R"({ "b" : [1, 2.5, -3], "a" : "x\u00e9\n" })");
    ASSERT_TRUE(v);
    EXPECT_EQ(write_json(*v), "{\"a\":\"x\xC3\xA9\\n\",\"b\":[1,2.5,-3]}");

    const Json broken = std::string(
        "a\xFF"
        "b");
    EXPECT_EQ(write_json(broken),
              "\"a\xEF\xBF\xBD"
              "b\"");
    std::string out;
    append_json_string(out, "q\"\x01\xC3");
    EXPECT_EQ(out, "\"q\\\"\\u0001\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace fm::agent_protocol
