// Runs the CSS tokenizer, parser, rule-list and declaration-list iteration
// and the serializer over hostile text. Checks that tokens tile the input,
// that single tokens serialise idempotently, and that deep nesting neither
// recurses past the limit nor hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "css/parser.h"
#include "css/rules.h"
#include "css/serialize.h"
#include "css/tokenizer.h"

namespace {

using namespace fm::css;

bool serialises_alone(const Token& t) {
    switch (t.type) {
        case TokenType::BadString:
        case TokenType::BadUrl:
            return false;  // written as source text; their meaning needs what follows
        case TokenType::Delim:
            return t.value() != "\\";  // only a newline after it keeps it a delimiter
        case TokenType::Function: {
            // "url(" stays a function only before a quoted address.
            const std::string_view v = t.value();
            return !(v.size() == 3 && (v[0] | 0x20) == 'u' && (v[1] | 0x20) == 'r' &&
                     (v[2] | 0x20) == 'l');
        }
        default:
            return true;
    }
}

void check_tokens(std::string_view css) {
    Tokenizer tokenizer(css);
    Token t;
    std::size_t at = 0;
    while (tokenizer.next(t)) {
        if (t.start != at || t.end <= t.start) std::abort();
        at = t.end;
        if (!serialises_alone(t)) continue;
        std::string once;
        serialize_token(t, once, css);
        Tokenizer again(once);
        Token u;
        if (!again.next(u)) std::abort();
        std::string twice;
        serialize_token(u, twice, once);
        if (twice != once) std::abort();
    }
    if (at != css.size()) std::abort();
}

std::size_t walk(Parser& p) {
    std::size_t tokens = 0;
    for (auto t = p.next_including_whitespace_and_comments(); t;
         t = p.next_including_whitespace_and_comments()) {
        ++tokens;
        if ((*t)->opens_block()) {
            auto r = p.parse_nested_block([](Parser& inner) { return walk(inner); });
            if (r) tokens += *r;
            if (p.depth() + 1 > kDefaultNestingLimit && r) std::abort();
        }
    }
    return tokens;
}

struct Rules {
    std::optional<int> qualified_rule_prelude(Parser& p) {
        walk(p);
        return 0;
    }
    void qualified_rule_block(int&, Parser& block) {
        struct Declarations {
            void declaration(std::string_view, Parser& value) { walk(value); }
        } d;
        parse_declaration_list(block, d);
    }
    std::optional<int> at_rule_prelude(std::string_view, Parser& p) {
        walk(p);
        return 0;
    }
    void at_rule_block(int&, Parser& block) { parse_rule_list(block, *this, RuleListKind::Nested); }
    void at_rule_without_block(int&) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view css(reinterpret_cast<const char*>(data), size);
    check_tokens(css);
    {
        Parser p(css);
        walk(p);
    }
    {
        Parser p(css);
        Rules rules;
        parse_rule_list(p, rules);
    }
    return 0;
}
