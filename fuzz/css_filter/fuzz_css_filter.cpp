// Runs the message style filter over hostile text and checks what it keeps:
// filtering the output again changes nothing, and the output read back as
// tokens holds nothing outside the policy (no URL, bad URL or bad string, no
// at-keyword, no brackets or braces, no function but the seven allowed, no
// string outside font and font-family). The check reads tokens, not bytes:
// an escaped identifier may well serialise with a backslash, and the word
// "expression" without "(" is a harmless identifier.
//
// The tag and declaration scanners and the hidden-content readers run over
// the same input for crashes and hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "css/tokenizer.h"
#include "mime/hidden.h"
#include "mime/hidden_values.h"
#include "mime/simple_style.h"
#include "mime/stylesheet.h"

namespace {

using fm::css::Token;
using fm::css::TokenType;
namespace stylesheet = fm::mime::stylesheet;

bool allowed_function(std::string_view name) {
    for (const std::string_view f :
         {"rgb", "rgba", "hsl", "hsla", "calc", "linear-gradient", "radial-gradient"})
        if (name == f) return true;
    return false;
}

void check_tokens(std::string_view value, bool strings_allowed) {
    fm::css::Tokenizer tokenizer(value);
    Token t;
    while (tokenizer.next(t)) {
        switch (t.type) {
            case TokenType::Url:
            case TokenType::BadUrl:
            case TokenType::BadString:
            case TokenType::AtKeyword:
            case TokenType::OpenCurly:
            case TokenType::CloseCurly:
            case TokenType::OpenSquare:
            case TokenType::CloseSquare:
            case TokenType::Cdo:
            case TokenType::Cdc:
            case TokenType::Semicolon:
            case TokenType::Colon:
                std::abort();
            case TokenType::Function:
                if (!allowed_function(t.value())) std::abort();
                break;
            case TokenType::String:
                if (!strings_allowed) std::abort();
                break;
            default:
                break;
        }
    }
}

void check_filter(std::string_view text) {
    const std::string once = stylesheet::filter_declarations(text);
    if (stylesheet::filter_declarations(once) != once) std::abort();
    const auto declarations = stylesheet::split_declarations(once);
    std::size_t length = declarations.empty() ? 0 : declarations.size() - 1;
    for (const auto& d : declarations) {
        if (!stylesheet::is_allowed_property(d.name)) std::abort();
        check_tokens(d.value, d.name == "font" || d.name == "font-family");
        if (!stylesheet::value_is_clean(d.name, d.value)) std::abort();
        length += d.name.size() + 1 + d.value.size();
    }
    // The declarations cover the whole output: nothing hides between them.
    if (length != once.size()) std::abort();
}

void exercise_scanners(std::string_view text) {
    stylesheet::TagCursor cursor(text);
    std::size_t last = 0;
    for (;;) {
        const auto item = stylesheet::next_tag(cursor);
        if (cursor.position < last || cursor.position > text.size()) std::abort();
        last = cursor.position;
        if (item.kind == stylesheet::TagItem::Kind::End) break;
    }
    (void)fm::mime::hidden::scan_raw_html(text);
    const auto declarations = stylesheet::split_declarations(text);
    fm::mime::hidden::HiddenStyle root;
    fm::mime::hidden::ElementFacts facts;
    facts.name = "span";
    facts.color = text;
    facts.bgcolor = text;
    const auto style = fm::mime::hidden::evaluate_style(root, declarations, facts, true);
    (void)fm::mime::hidden::text_reasons(style, true);
    (void)fm::mime::html::body_style_is_simple(text);
    (void)fm::mime::html::style_length_px(text, "width");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_filter(text);
    exercise_scanners(text);
    return 0;
}
