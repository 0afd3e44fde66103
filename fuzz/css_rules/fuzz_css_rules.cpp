// Parses hostile sheet text into a style index with rules kept, writes the
// kept rules as the scoped style sheet, and checks what would reach the
// display document: no "<" at all; read back as tokens, balanced braces and
// no URL in any form; every selector under the message's own body; and a
// size within the kept-rule budget plus the @media wrappers and the braces
// of each rule. The checks read tokens, not bytes: a quoted font family may
// hold the text "url(" or "{", and an escaped identifier holding "{" is
// written as "\{".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "css/tokenizer.h"
#include "mime/style_index.h"

namespace {

using namespace fm::mime::stylesheet;

void check_tokens(std::string_view css) {
    fm::css::Tokenizer tokenizer(css);
    fm::css::Token t;
    long depth = 0;
    while (tokenizer.next(t)) {
        switch (t.type) {
            case fm::css::TokenType::OpenCurly:
                ++depth;
                break;
            case fm::css::TokenType::CloseCurly:
                if (--depth < 0) std::abort();
                break;
            case fm::css::TokenType::Url:
            case fm::css::TokenType::BadUrl:
                std::abort();
            case fm::css::TokenType::Function:
                if (fm::text::iequals(t.value(), "url")) std::abort();
                break;
            default:
                break;
        }
    }
    if (depth != 0) std::abort();
}

void check_selectors(const StyleIndex& index) {
    for (const auto& rule : index.kept_rules) {
        const ColorScheme scheme = rule.condition ? rule.condition->scheme : ColorScheme::Any;
        for (const auto& s : rule.selectors) {
            std::string out;
            if (!write_scoped_selector(s, scheme, out)) std::abort();
            const bool scoped = out.starts_with("body.fm-mail") ||
                                out.starts_with("html.fm-dark body.fm-mail") ||
                                out.starts_with("html:not(.fm-dark) body.fm-mail");
            if (!scoped) std::abort();
            if (scheme == ColorScheme::Any && !out.starts_with("body.fm-mail")) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sheet(reinterpret_cast<const char*>(data), size);
    StyleIndex index;
    index.keep_rules = true;
    parse_rule_list(index, sheet);
    if (index.kept_size > kKeptRulesBudget) std::abort();
    if (index.rules.size() > kMaxRules + 1 || index.selectors.size() > kMaxSelectors) std::abort();

    const KeptSheet written = write_kept_sheet(index);
    if (written.css.find('<') != std::string::npos) std::abort();
    check_tokens(written.css);
    check_selectors(index);

    std::size_t allowance = 0;
    const MediaCondition* open = nullptr;
    for (const auto& rule : index.kept_rules) {
        allowance += 1;  // the rule's closing brace
        if (rule.condition.get() != open && rule.condition && !rule.condition->text.empty())
            allowance += rule.condition->text.size() + 9;  // "@media " ... "{" ... "}"
        open = rule.condition.get();
    }
    if (written.css.size() > index.kept_size + allowance) std::abort();
    return 0;
}
