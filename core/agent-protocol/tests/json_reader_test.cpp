#include "agent-protocol/json_reader.h"

#include <gtest/gtest.h>

#include "agent-protocol/json_reader_internal.h"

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

// The fast reader may give up on anything, but what it accepts it must read
// exactly as the SAX reader does (CBOR keeps the number kinds and -0 apart);
// and it must accept the ordinary texts, or the frame budget is lost.
TEST(JsonReader, FastReaderBuildsWhatTheSaxReaderBuilds) {
    std::string deep_ok = nested(127, '[', ']');
    const std::string accepted[] = {
        "0", "-1", "-0", "-0.0", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "1.5e-3", "1E+2", "0.1", "5e-324",
        "123456789012345678901234567890", "true", "false", "null", "\"\"",
        R"("a\"\\\/\b\f\n\r\tz")", R"("\u0000\u00e9\u20AC\ud83d\ude00")",
        "\"\xC3\xA9 \xE0\xA0\x80 \xED\x9F\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"",
        R"({"b":[1,2.5,-3],"a":{"x":[],"y":{}},"c":[1,2,3,4,5,6,7,8,9,10]})",
        " \t\r\n[ 1 , { \"k\" : [ null ] } ] \n", deep_ok,
        // Lone surrogate halves read as U+FFFD on both paths.
        R"("\udc00")", R"("\ud800\u0041")", R"("\ud800\ud800\udc00x\ud83d")", R"({"\udc00":1})",
    };
    for (const auto mode : {RepeatedKeys::Refuse, RepeatedKeys::KeepLast}) {
        for (const auto& text : accepted) {
            const auto fast = detail::read_well_formed_json(text, mode);
            const auto sax = detail::read_json_sax(text, mode);
            ASSERT_TRUE(fast) << text;
            ASSERT_TRUE(sax) << text;
            EXPECT_EQ(Json::to_cbor(*fast), Json::to_cbor(*sax)) << text;
        }
    }
    const std::string repeated = R"({"k":[1,{"x":1}],"k":"s","j":{"a":1,"a":[2]}})";
    EXPECT_FALSE(detail::read_well_formed_json(repeated, RepeatedKeys::Refuse));
    const auto fast = detail::read_well_formed_json(repeated, RepeatedKeys::KeepLast);
    ASSERT_TRUE(fast);
    EXPECT_EQ(Json::to_cbor(*fast),
              Json::to_cbor(*detail::read_json_sax(repeated, RepeatedKeys::KeepLast)));

    // Everything the SAX reader refuses, the fast one gives up on; read_json
    // then words the error as before.
    const std::string refused[] = {
        "", "1 2", "{\"a\":1,}", "[1,]", "01", "-", "1.", ".5", "1e", "+1", "nul", "tru",
        "1e999", "\"\xFF\"", "\"\xC0\x80\"", "\"\xE0\x80\x80\"", "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xC3\"", "\"a\nb\"",
        "\"\\x\"", "\"\\u12\"", "\"abc",
        "[1", "{\"a\"}", "{\"a\":}", "{1:2}", nested(128, '[', ']'), "\xC3\xA9",
    };
    for (const auto mode : {RepeatedKeys::Refuse, RepeatedKeys::KeepLast}) {
        for (const auto& text : refused) {
            EXPECT_FALSE(detail::read_well_formed_json(text, mode)) << text;
            const auto sax = detail::read_json_sax(text, mode);
            const auto both = read_json(text, mode);
            if (!sax) {
                ASSERT_FALSE(both) << text;
                EXPECT_EQ(both.error().message(), sax.error().message()) << text;
            }
        }
    }
}

}  // namespace
}  // namespace fm::agent_protocol
