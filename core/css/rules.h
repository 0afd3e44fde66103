// Rule-list and declaration-list iteration of CSS Syntax Level 3 over a
// Parser, with the caller's handler deciding what each rule means.
//
// A rule-list handler provides, for prelude types Q and A of its choosing:
//
//   std::optional<Q> qualified_rule_prelude(Parser& prelude);
//   void qualified_rule_block(Q& prelude, Parser& block);
//   std::optional<A> at_rule_prelude(std::string_view name, Parser& prelude);
//   void at_rule_block(A& prelude, Parser& block);
//   void at_rule_without_block(A& prelude);   // "@name ...;" or at the end
//
// and may provide `bool finished() const`: once it answers true, the rest of
// the list is left unread (a handler that will refuse everything anyway
// need not have the rest of a long sheet tokenized).
//
// A prelude handler that answers nullopt refuses the rule: its block is
// skipped unread. A qualified rule whose text ends before its "{" is dropped
// without calling the handler again. Handlers may parse a block's contents
// as a rule list again (nested @media); the parser's nesting limit bounds
// that depth, and a block past the limit is skipped without calling them.
//
// A declaration-list handler provides:
//
//   void declaration(std::string_view name, Parser& value);
//
// called for each "name: value" with the value's tokens up to the next ";"
// at that level (the value may end with "!important", left to the handler).
// Declarations whose name is not an identifier or without a colon, and
// at-rules, are skipped up to the next ";" (at-rules with their block).
#pragma once

#include <optional>
#include <string_view>

#include "css/parser.h"

namespace fm::css {

enum class RuleListKind : std::uint8_t {
    TopLevel,  // a style sheet: "<!--" and "-->" are ignored
    Nested,    // the contents of a block such as @media { }
};

namespace detail {

template <class Handler>
void consume_at_rule(Parser& input, Handler& handler, std::string_view name) {
    auto prelude =
        input.parse_until_before(static_cast<Delimiters>(kSemicolon | kCurlyBlock),
                                 [&](Parser& p) { return handler.at_rule_prelude(name, p); });
    auto next = input.next();
    if (!prelude) {
        // Refused: skip its block now, so that the next rule's prelude
        // starts after it (a reader may slice the prelude's source text).
        if (next && (*next)->type == TokenType::OpenCurly)
            (void)input.parse_nested_block([](Parser&) {});
        return;
    }
    if (!next || (*next)->type == TokenType::Semicolon) {
        handler.at_rule_without_block(*prelude);
        return;
    }
    if ((*next)->type == TokenType::OpenCurly) {
        (void)input.parse_nested_block(
            [&](Parser& block) { handler.at_rule_block(*prelude, block); });
    }
}

template <class Handler>
void consume_qualified_rule(Parser& input, Handler& handler) {
    auto prelude = input.parse_until_before(
        kCurlyBlock, [&](Parser& p) { return handler.qualified_rule_prelude(p); });
    auto next = input.next();
    if (!next || (*next)->type != TokenType::OpenCurly) return;  // no block: dropped
    if (!prelude) {  // refused: its block is skipped unread
        (void)input.parse_nested_block([](Parser&) {});
        return;
    }
    (void)input.parse_nested_block(
        [&](Parser& block) { handler.qualified_rule_block(*prelude, block); });
}

}  // namespace detail

template <class Handler>
void parse_rule_list(Parser& input, Handler& handler, RuleListKind kind = RuleListKind::TopLevel) {
    for (;;) {
        if constexpr (requires { handler.finished(); }) {
            if (handler.finished()) return;
        }
        const ParserState before = input.state();
        auto token = input.next_including_whitespace();
        if (!token) return;
        const Token& t = **token;
        if (t.type == TokenType::Whitespace) continue;
        if (t.type == TokenType::Cdo || t.type == TokenType::Cdc) {
            if (kind == RuleListKind::TopLevel) continue;
        }
        if (t.type == TokenType::AtKeyword) {
            const Token name = t;  // the next reads reuse the parser's token
            detail::consume_at_rule(input, handler, name.value());
            continue;
        }
        input.reset(before);
        detail::consume_qualified_rule(input, handler);
    }
}

template <class Handler>
void parse_declaration_list(Parser& input, Handler& handler) {
    for (;;) {
        auto token = input.next();
        if (!token) return;
        const Token& t = **token;
        if (t.type == TokenType::Semicolon) continue;
        if (t.type == TokenType::Ident) {
            const Token name = t;
            input.parse_until_after(kSemicolon, [&](Parser& p) {
                if (!p.expect_colon()) return;
                handler.declaration(name.value(), p);
            });
            continue;
        }
        if (t.type == TokenType::AtKeyword) {
            // At-rules in a declaration list have no meaning for us: skip the
            // prelude and the block or ";" that ends it.
            input.parse_until_after(static_cast<Delimiters>(kSemicolon | kCurlyBlock),
                                    [](Parser&) {});
            continue;
        }
        input.parse_until_after(kSemicolon, [](Parser&) {});
    }
}

}  // namespace fm::css
