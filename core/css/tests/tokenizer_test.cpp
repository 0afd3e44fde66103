#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "css/tokenizer.h"

namespace fm::css {
namespace {

std::vector<Token> tokenize(std::string_view css) {
    Tokenizer tokenizer(css);
    std::vector<Token> tokens;
    Token t;
    while (tokenizer.next(t)) tokens.push_back(t);
    return tokens;
}

// The corpus ships as a CommonJS module holding one JSON object literal.
nlohmann::json load_corpus() {
    std::ifstream file(FM_CSS_TOKENIZER_CORPUS);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string text = buffer.str();
    const std::size_t begin = text.find("testCorpus:");
    const std::size_t end = text.rfind('}');
    if (begin == std::string::npos || end == std::string::npos) return {};
    const std::size_t open = text.find('{', begin);
    return nlohmann::json::parse(text.substr(open, end - open), nullptr, false);
}

void expect_structured(const Token& t, const nlohmann::json& s, const std::string& where) {
    switch (t.type) {
        case TokenType::Ident:
        case TokenType::Function:
        case TokenType::AtKeyword:
        case TokenType::String:
        case TokenType::Url:
        case TokenType::Delim:
            EXPECT_EQ(t.value(), s.at("value").get<std::string>()) << where;
            break;
        case TokenType::Hash:
            EXPECT_EQ(t.value(), s.at("value").get<std::string>()) << where;
            EXPECT_EQ(t.hash_type == HashType::Id ? "id" : "unrestricted",
                      s.at("type").get<std::string>())
                << where;
            break;
        case TokenType::Number:
        case TokenType::Percentage:
        case TokenType::Dimension: {
            const double expected = s.at("value").get<double>();
            EXPECT_TRUE(t.number == expected ||
                        std::fabs(t.number - expected) <= 1e-12 * std::fabs(expected))
                << where << " " << t.number << " vs " << expected;
            if (s.contains("signCharacter")) {
                EXPECT_EQ(std::string(1, t.sign), s["signCharacter"].get<std::string>()) << where;
            } else {
                EXPECT_EQ(t.sign, 0) << where;
            }
            if (s.contains("type")) {
                EXPECT_EQ(t.numeric_type == NumericType::Integer ? "integer" : "number",
                          s["type"].get<std::string>())
                    << where;
            }
            if (t.type == TokenType::Dimension) {
                EXPECT_EQ(t.unit(), s.at("unit").get<std::string>()) << where;
            }
            break;
        }
        default:
            break;
    }
}

TEST(Tokenizer, MatchesTheTokenizerTestCorpus) {
    const nlohmann::json corpus = load_corpus();
    ASSERT_TRUE(corpus.is_object() && !corpus.empty()) << FM_CSS_TOKENIZER_CORPUS;
    for (const auto& [name, test] : corpus.items()) {
        const std::string css = test.at("css").get<std::string>();
        const std::vector<Token> tokens = tokenize(css);
        const auto& expected = test.at("tokens");
        ASSERT_EQ(tokens.size(), expected.size()) << name;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            const auto& e = expected[i];
            const std::string where = name + " #" + std::to_string(i);
            EXPECT_EQ(token_type_name(t.type), e.at("type").get<std::string>()) << where;
            EXPECT_EQ(css.substr(t.start, t.end - t.start), e.at("raw").get<std::string>())
                << where;
            if (!e.at("structured").is_null()) expect_structured(t, e["structured"], where);
        }
    }
}

TEST(Tokenizer, ReadsSubstitutedAndMalformedInputAsReplacementCharacters) {
    struct Case {
        std::string_view css;
        TokenType type;
        std::string_view value;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"a\0b"sv, TokenType::Ident,
         "a\xEF\xBF\xBD"
         "b"},
        {"a\xFF"
         "b",
         TokenType::Ident,
         "a\xEF\xBF\xBD"
         "b"},  // malformed byte
        {"\xED\xA0\x80", TokenType::Ident, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"'a\0'"sv, TokenType::String, "a\xEF\xBF\xBD"},
        {"url(a\xC3)", TokenType::Url, "a\xEF\xBF\xBD"},
        {"\\0", TokenType::Ident, "\xEF\xBF\xBD"},
        {"\\110000", TokenType::Ident, "\xEF\xBF\xBD"},
        {"\\d800", TokenType::Ident, "\xEF\xBF\xBD"},
        {"\\41 x", TokenType::Ident, "Ax"},
        {"'a\\\r\nb'", TokenType::String, "ab"},
        {"#\\31 a", TokenType::Hash, "1a"},
        {"\xC2\xA7", TokenType::Delim, "\xC2\xA7"},
    };
    for (const auto& c : cases) {
        const auto tokens = tokenize(c.css);
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(tokens[0].type, c.type) << c.css;
        EXPECT_EQ(tokens[0].value(), c.value) << c.css;
    }
}

TEST(Tokenizer, KeepsHugeAndTinyNumbersFinite) {
    const std::string huge_mantissa =
        std::string(400, '9') + "e-5 0." + std::string(400, '0') + "1e-5";
    const auto tokens =
        tokenize("1e999999999999 -1e999 1e-999 9999999999999999999999999999px " + huge_mantissa);
    ASSERT_EQ(tokens.size(), 11u);
    EXPECT_EQ(tokens[0].number, 1.7976931348623157e308);
    EXPECT_EQ(tokens[2].number, -1.7976931348623157e308);
    EXPECT_EQ(tokens[4].number, 0.0);
    EXPECT_EQ(tokens[6].type, TokenType::Dimension);
    EXPECT_DOUBLE_EQ(tokens[6].number, 1e28);
    EXPECT_EQ(tokens[8].number, 1.7976931348623157e308);
    EXPECT_EQ(tokens[10].number, 0.0);
}

TEST(Tokenizer, EveryTokenAdvancesAndTokensCoverTheInput) {
    const std::string_view inputs[] = {
        "",    "\\",     "/*",         "url(",         "'", "#", "@", "-", "+.",
        "<!-", "\r\n\r", "u\\rl(x y)", "a{b:c(d[e]);}"};
    for (std::string_view css : inputs) {
        std::size_t at = 0;
        for (const Token& t : tokenize(css)) {
            EXPECT_EQ(t.start, at) << css;
            EXPECT_GT(t.end, t.start) << css;
            at = t.end;
        }
        EXPECT_EQ(at, css.size()) << css;
    }
}

}  // namespace
}  // namespace fm::css
