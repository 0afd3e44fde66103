#include "html/tokenizer.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "html/named_references.h"

namespace fm::html {

namespace {

using S = TokenizerState;

constexpr bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_alnum(int c) {
    return is_alpha(c) || is_digit(c);
}
constexpr char to_lower(int c) {
    return text::ascii_lower(static_cast<char>(c));
}
constexpr bool is_space(int c) {
    return c == '\t' || c == '\n' || c == '\f' || c == ' ';
}

using text::append_utf8;

void append_lower(std::string& out, const char* from, const char* to) {
    const std::size_t start = out.size();
    out.append(from, to);
    for (std::size_t i = start; i < out.size(); ++i) out[i] = to_lower(out[i]);
}

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Bytes that end a fast run in most states: markup, CR (to be folded) and NUL.
inline const char* scan_until(const char* p, const char* end, char a, char b) {
    while (p < end) {
        const char c = *p;
        if (c == a || c == b || c == '\r' || c == '\0') break;
        ++p;
    }
    return p;
}

}  // namespace

Tokenizer::Tokenizer(TokenSink& sink, TokenizerOptions options)
    : sink_(sink), state_(options.initial_state), discard_bom_(options.discard_bom) {
    if (options.last_start_tag) last_start_tag_ = *options.last_start_tag;
}

FeedResult Tokenizer::feed(BufferQueue& input) {
    return run(input, false);
}

FeedResult Tokenizer::end(BufferQueue& input) {
    input.finish();
    return run(input, true);
}

FeedResult Tokenizer::run(BufferQueue& input, bool at_eof) {
    if (done_) return FeedResult::Done;
    paused_ = false;
    const std::string_view data = input.begin_read();
    p_ = data.data();
    end_ = data.data() + data.size();
    eof_ = at_eof;
    if (at_start_ && p_ != end_) {
        at_start_ = false;
        if (discard_bom_ && data.starts_with("\xEF\xBB\xBF")) p_ += 3;
    }
    while (!done_ && !paused_) {
        if (step() == Step::NeedMore) break;
    }
    // Characters are passed on at each pause or end of input, so a sink sees
    // the text that precedes the point where the driver regains control.
    if (!done_) flush_text();
    input.end_read(static_cast<std::size_t>(p_ - data.data()));
    p_ = end_ = nullptr;
    if (done_) {
        sink_.end();
        return FeedResult::Done;
    }
    return paused_ ? FeedResult::Paused : FeedResult::NeedMoreInput;
}

int Tokenizer::peek() {
    if (p_ == end_) return eof_ ? kEof : kNeedMore;
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '\r') {
        if (p_ + 1 == end_) {
            if (!eof_) return kNeedMore;
            cur_len_ = 1;
        } else {
            cur_len_ = p_[1] == '\n' ? 2 : 1;
        }
        return '\n';
    }
    cur_len_ = 1;
    return c;
}

Tokenizer::Match Tokenizer::lookahead(std::string_view word, bool ascii_case_insensitive) {
    const std::size_t avail = static_cast<std::size_t>(end_ - p_);
    const std::size_t n = std::min(avail, word.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char c = ascii_case_insensitive ? to_lower(p_[i]) : p_[i];
        if (c != word[i]) return Match::No;
    }
    if (n < word.size()) return eof_ ? Match::No : Match::NeedMore;
    return Match::Yes;
}

void Tokenizer::emit_token(Token& token) {
    switch (sink_.process_token(token)) {
        case SinkAnswer::Continue:
            break;
        case SinkAnswer::Rcdata:
            state_ = S::Rcdata;
            break;
        case SinkAnswer::Rawtext:
            state_ = S::Rawtext;
            break;
        case SinkAnswer::ScriptData:
            state_ = S::ScriptData;
            break;
        case SinkAnswer::Plaintext:
            state_ = S::Plaintext;
            break;
        case SinkAnswer::Pause:
            paused_ = true;
            break;
    }
}

void Tokenizer::flush_text() {
    if (text_.empty()) return;
    Token t;
    t.kind = TokenKind::Characters;
    t.text = text_;
    emit_token(t);
    text_.clear();
}

void Tokenizer::emit_null() {
    flush_text();
    Token t;
    t.kind = TokenKind::NullCharacter;
    t.text = std::string_view("\0", 1);
    emit_token(t);
}

void Tokenizer::emit_eof() {
    flush_text();
    Token t;
    t.kind = TokenKind::Eof;
    done_ = true;
    emit_token(t);
}

void Tokenizer::error(std::string_view code) {
    Token t;
    t.kind = TokenKind::ParseError;
    t.text = code;
    sink_.process_token(t);
}

void Tokenizer::start_tag(TagKind kind) {
    tag_.kind = kind;
    tag_.name.clear();
    tag_.id = TagId::Unknown;
    tag_.self_closing = false;
    tag_.attributes.clear();
    attr_names_.clear();
    attr_open_ = false;
    attr_duplicate_ = false;
}

void Tokenizer::drop_duplicate_attribute() {
    if (attr_open_ && attr_duplicate_) tag_.attributes.pop_back();
    attr_duplicate_ = false;
}

void Tokenizer::start_attribute() {
    drop_duplicate_attribute();
    // The tree builder takes each tag's attributes over; start with room for
    // a typical tag instead of growing one by one.
    if (tag_.attributes.capacity() == 0) tag_.attributes.reserve(6);
    tag_.attributes.emplace_back();
    attr_open_ = true;
}

void Tokenizer::finish_attribute_name() {
    // Tags with thousands of attributes are a known attack on quadratic
    // duplicate checks; past a few dozen names we switch to a hash set.
    constexpr std::size_t kLinearScanLimit = 32;
    auto& attrs = tag_.attributes;
    const std::string& name = attrs.back().name;
    const std::size_t n = attrs.size() - 1;
    bool dup = false;
    if (n < kLinearScanLimit) {
        for (std::size_t i = 0; i < n && !dup; ++i) dup = attrs[i].name == name;
    } else {
        if (attr_names_.empty())
            for (std::size_t i = 0; i < n; ++i) attr_names_.insert(attrs[i].name);
        dup = !attr_names_.insert(name).second;
    }
    if (dup) {
        error("duplicate-attribute");
        attr_duplicate_ = true;
    }
}

void Tokenizer::emit_tag() {
    drop_duplicate_attribute();
    attr_open_ = false;
    if (tag_.kind == TagKind::Start) {
        last_start_tag_ = tag_.name;
    } else {
        if (!tag_.attributes.empty()) error("end-tag-with-attributes");
        if (tag_.self_closing) error("end-tag-with-trailing-solidus");
    }
    tag_.id = tag_id(tag_.name);
    flush_text();
    state_ = S::Data;
    Token t;
    t.kind = TokenKind::Tag;
    t.tag = &tag_;
    emit_token(t);
}

void Tokenizer::emit_comment() {
    flush_text();
    Token t;
    t.kind = TokenKind::Comment;
    t.text = comment_;
    emit_token(t);
    comment_.clear();
}

void Tokenizer::emit_doctype() {
    flush_text();
    Token t;
    t.kind = TokenKind::Doctype;
    t.doctype = &doctype_;
    emit_token(t);
}

bool Tokenizer::appropriate_end_tag() const {
    return tag_.kind == TagKind::End && !last_start_tag_.empty() && tag_.name == last_start_tag_;
}

void Tokenizer::append_to_attr_value(std::string_view s) {
    tag_.attributes.back().value.append(s);
}

bool Tokenizer::in_attribute_return_state() const {
    return return_state_ == S::AttributeValueDoubleQuoted ||
           return_state_ == S::AttributeValueSingleQuoted ||
           return_state_ == S::AttributeValueUnquoted;
}

void Tokenizer::flush_char_ref_buffer() {
    if (in_attribute_return_state())
        append_to_attr_value(temp_);
    else
        emit_chars(temp_);
    temp_.clear();
}

void Tokenizer::append_code_point(std::uint32_t cp) {
    append_utf8(temp_, cp);
}

// Consumes the longest name in the table that the input starts with. The
// table is sorted, so each further character narrows a contiguous range.
Tokenizer::Step Tokenizer::named_character_reference() {
    const auto table = named_references();
    std::size_t lo = 0, hi = table.size();
    std::size_t matched_len = 0;
    const NamedReference* matched = nullptr;
    std::size_t k = 0;
    const std::size_t avail = static_cast<std::size_t>(end_ - p_);
    while (lo < hi) {
        if (k == avail) {
            if (!eof_) return Step::NeedMore;
            break;
        }
        const char c = p_[k];
        const auto first = std::partition_point(
            table.begin() + lo, table.begin() + hi,
            [&](const NamedReference& r) { return r.name.size() <= k || r.name[k] < c; });
        const auto last = std::partition_point(
            first, table.begin() + hi,
            [&](const NamedReference& r) { return r.name.size() > k && r.name[k] == c; });
        lo = static_cast<std::size_t>(first - table.begin());
        hi = static_cast<std::size_t>(last - table.begin());
        ++k;
        if (lo < hi && table[lo].name.size() == k) {
            matched = &table[lo];
            matched_len = k;
        }
    }
    if (matched == nullptr) {
        flush_char_ref_buffer();
        state_ = S::AmbiguousAmpersand;
        return Step::Progress;
    }
    const bool ends_with_semicolon = matched->name[matched_len - 1] == ';';
    if (in_attribute_return_state() && !ends_with_semicolon) {
        // Historical rule: "&amp=" and "&ampx" in attribute values stay as written.
        if (p_ + matched_len == end_ && !eof_) return Step::NeedMore;
        const int next =
            p_ + matched_len == end_ ? kEof : static_cast<unsigned char>(p_[matched_len]);
        if (next == '=' || is_alnum(next)) {
            temp_.append(p_, matched_len);
            p_ += matched_len;
            flush_char_ref_buffer();
            state_ = return_state_;
            return Step::Progress;
        }
    }
    p_ += matched_len;
    if (!ends_with_semicolon) error("missing-semicolon-after-character-reference");
    temp_.assign(matched->replacement);
    flush_char_ref_buffer();
    state_ = return_state_;
    return Step::Progress;
}

void Tokenizer::numeric_character_reference_end() {
    std::uint32_t cp = char_ref_code_;
    if (cp == 0) {
        error("null-character-reference");
        cp = 0xFFFD;
    } else if (cp > 0x10FFFF) {
        error("character-reference-outside-unicode-range");
        cp = 0xFFFD;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        error("surrogate-character-reference");
        cp = 0xFFFD;
    } else if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) {
        error("noncharacter-character-reference");
    } else if (cp == 0x0D || (cp < 0x20 && !is_space(static_cast<int>(cp))) ||
               (cp >= 0x7F && cp <= 0x9F)) {
        error("control-character-reference");
        if (cp >= 0x80 && cp <= 0x9F) cp = kC1Replacements[cp - 0x80];
    }
    temp_.clear();
    append_code_point(cp);
    flush_char_ref_buffer();
    state_ = return_state_;
}

Tokenizer::Step Tokenizer::text_less_than_sign(TokenizerState end_tag_open,
                                               TokenizerState fallback) {
    const int c = peek();
    if (c == kNeedMore) return Step::NeedMore;
    if (c == '/') {
        consume();
        temp_.clear();
        state_ = end_tag_open;
    } else {
        emit_char('<');
        state_ = fallback;
    }
    return Step::Progress;
}

Tokenizer::Step Tokenizer::text_end_tag_open(TokenizerState end_tag_name, TokenizerState fallback) {
    const int c = peek();
    if (c == kNeedMore) return Step::NeedMore;
    if (is_alpha(c)) {
        start_tag(TagKind::End);
        state_ = end_tag_name;
    } else {
        emit_chars("</");
        state_ = fallback;
    }
    return Step::Progress;
}

Tokenizer::Step Tokenizer::text_end_tag_name(TokenizerState fallback) {
    const int c = peek();
    if (c == kNeedMore) return Step::NeedMore;
    if (is_space(c) && appropriate_end_tag()) {
        consume();
        state_ = S::BeforeAttributeName;
    } else if (c == '/' && appropriate_end_tag()) {
        consume();
        state_ = S::SelfClosingStartTag;
    } else if (c == '>' && appropriate_end_tag()) {
        consume();
        emit_tag();
    } else if (is_alpha(c)) {
        consume();
        tag_.name.push_back(to_lower(c));
        temp_.push_back(static_cast<char>(c));
    } else {
        emit_chars("</");
        emit_chars(temp_);
        temp_.clear();
        state_ = fallback;
    }
    return Step::Progress;
}

Tokenizer::Step Tokenizer::step() {
    int c;
    switch (state_) {
        case S::Data: {
            const char* s = p_;
            while (s < end_) {
                const char b = *s;
                if (b == '<' || b == '&' || b == '\r' || b == '\0') break;
                ++s;
            }
            if (s != p_) {
                text_.append(p_, s);
                p_ = s;
            }
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '&') {
                consume();
                return_state_ = S::Data;
                state_ = S::CharacterReference;
            } else if (c == '<') {
                consume();
                state_ = S::TagOpen;
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                emit_null();
            } else if (c == kEof) {
                emit_eof();
            } else {
                consume();
                emit_char(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::Rcdata:
        case S::Rawtext:
        case S::ScriptData:
        case S::Plaintext: {
            const bool refs = state_ == S::Rcdata;
            const bool tags = state_ != S::Plaintext;
            const char* s = p_;
            while (s < end_) {
                const char b = *s;
                if ((tags && b == '<') || (refs && b == '&') || b == '\r' || b == '\0') break;
                ++s;
            }
            if (s != p_) {
                text_.append(p_, s);
                p_ = s;
            }
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '&' && refs) {
                consume();
                return_state_ = S::Rcdata;
                state_ = S::CharacterReference;
            } else if (c == '<' && tags) {
                consume();
                state_ = state_ == S::Rcdata    ? S::RcdataLessThanSign
                         : state_ == S::Rawtext ? S::RawtextLessThanSign
                                                : S::ScriptDataLessThanSign;
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                emit_chars(kReplacementChar);
            } else if (c == kEof) {
                emit_eof();
            } else {
                consume();
                emit_char(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::TagOpen:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '!') {
                consume();
                state_ = S::MarkupDeclarationOpen;
            } else if (c == '/') {
                consume();
                state_ = S::EndTagOpen;
            } else if (is_alpha(c)) {
                start_tag(TagKind::Start);
                state_ = S::TagName;
            } else if (c == '?') {
                error("unexpected-question-mark-instead-of-tag-name");
                comment_.clear();
                state_ = S::BogusComment;
            } else if (c == kEof) {
                error("eof-before-tag-name");
                emit_char('<');
                emit_eof();
            } else {
                error("invalid-first-character-of-tag-name");
                emit_char('<');
                state_ = S::Data;
            }
            return Step::Progress;

        case S::EndTagOpen:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_alpha(c)) {
                start_tag(TagKind::End);
                state_ = S::TagName;
            } else if (c == '>') {
                consume();
                error("missing-end-tag-name");
                state_ = S::Data;
            } else if (c == kEof) {
                error("eof-before-tag-name");
                emit_chars("</");
                emit_eof();
            } else {
                error("invalid-first-character-of-tag-name");
                comment_.clear();
                state_ = S::BogusComment;
            }
            return Step::Progress;

        case S::TagName: {
            const char* s = p_;
            while (s < end_) {
                const char b = *s;
                if (b == '\t' || b == '\n' || b == '\f' || b == ' ' || b == '/' || b == '>' ||
                    b == '\r' || b == '\0')
                    break;
                ++s;
            }
            append_lower(tag_.name, p_, s);
            p_ = s;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
                state_ = S::BeforeAttributeName;
            } else if (c == '/') {
                consume();
                state_ = S::SelfClosingStartTag;
            } else if (c == '>') {
                consume();
                emit_tag();
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                tag_.name.append(kReplacementChar);
            } else if (c == kEof) {
                error("eof-in-tag");
                emit_eof();
            }
            return Step::Progress;
        }

        case S::RcdataLessThanSign:
            return text_less_than_sign(S::RcdataEndTagOpen, S::Rcdata);
        case S::RcdataEndTagOpen:
            return text_end_tag_open(S::RcdataEndTagName, S::Rcdata);
        case S::RcdataEndTagName:
            return text_end_tag_name(S::Rcdata);
        case S::RawtextLessThanSign:
            return text_less_than_sign(S::RawtextEndTagOpen, S::Rawtext);
        case S::RawtextEndTagOpen:
            return text_end_tag_open(S::RawtextEndTagName, S::Rawtext);
        case S::RawtextEndTagName:
            return text_end_tag_name(S::Rawtext);

        case S::ScriptDataLessThanSign:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '/') {
                consume();
                temp_.clear();
                state_ = S::ScriptDataEndTagOpen;
            } else if (c == '!') {
                consume();
                state_ = S::ScriptDataEscapeStart;
                emit_chars("<!");
            } else {
                emit_char('<');
                state_ = S::ScriptData;
            }
            return Step::Progress;
        case S::ScriptDataEndTagOpen:
            return text_end_tag_open(S::ScriptDataEndTagName, S::ScriptData);
        case S::ScriptDataEndTagName:
            return text_end_tag_name(S::ScriptData);

        case S::ScriptDataEscapeStart:
        case S::ScriptDataEscapeStartDash:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                state_ = state_ == S::ScriptDataEscapeStart ? S::ScriptDataEscapeStartDash
                                                            : S::ScriptDataEscapedDashDash;
                emit_char('-');
            } else {
                state_ = S::ScriptData;
            }
            return Step::Progress;

        case S::ScriptDataEscaped:
        case S::ScriptDataDoubleEscaped: {
            const bool dbl = state_ == S::ScriptDataDoubleEscaped;
            const char* s = scan_until(p_, end_, '-', '<');
            if (s != p_) {
                text_.append(p_, s);
                p_ = s;
            }
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                state_ = dbl ? S::ScriptDataDoubleEscapedDash : S::ScriptDataEscapedDash;
                emit_char('-');
            } else if (c == '<') {
                consume();
                if (dbl) {
                    state_ = S::ScriptDataDoubleEscapedLessThanSign;
                    emit_char('<');
                } else {
                    state_ = S::ScriptDataEscapedLessThanSign;
                }
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                emit_chars(kReplacementChar);
            } else if (c == kEof) {
                error("eof-in-script-html-comment-like-text");
                emit_eof();
            } else {
                consume();
                emit_char(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::ScriptDataEscapedDash:
        case S::ScriptDataDoubleEscapedDash:
        case S::ScriptDataEscapedDashDash:
        case S::ScriptDataDoubleEscapedDashDash: {
            const bool dbl = state_ == S::ScriptDataDoubleEscapedDash ||
                             state_ == S::ScriptDataDoubleEscapedDashDash;
            const bool dashdash = state_ == S::ScriptDataEscapedDashDash ||
                                  state_ == S::ScriptDataDoubleEscapedDashDash;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                state_ = dbl ? S::ScriptDataDoubleEscapedDashDash : S::ScriptDataEscapedDashDash;
                emit_char('-');
            } else if (c == '<') {
                consume();
                if (dbl) {
                    state_ = S::ScriptDataDoubleEscapedLessThanSign;
                    emit_char('<');
                } else {
                    state_ = S::ScriptDataEscapedLessThanSign;
                }
            } else if (c == '>' && dashdash) {
                consume();
                state_ = S::ScriptData;
                emit_char('>');
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                state_ = dbl ? S::ScriptDataDoubleEscaped : S::ScriptDataEscaped;
                emit_chars(kReplacementChar);
            } else if (c == kEof) {
                error("eof-in-script-html-comment-like-text");
                emit_eof();
            } else {
                consume();
                state_ = dbl ? S::ScriptDataDoubleEscaped : S::ScriptDataEscaped;
                emit_char(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::ScriptDataEscapedLessThanSign:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '/') {
                consume();
                temp_.clear();
                state_ = S::ScriptDataEscapedEndTagOpen;
            } else if (is_alpha(c)) {
                temp_.clear();
                emit_char('<');
                state_ = S::ScriptDataDoubleEscapeStart;
            } else {
                emit_char('<');
                state_ = S::ScriptDataEscaped;
            }
            return Step::Progress;
        case S::ScriptDataEscapedEndTagOpen:
            return text_end_tag_open(S::ScriptDataEscapedEndTagName, S::ScriptDataEscaped);
        case S::ScriptDataEscapedEndTagName:
            return text_end_tag_name(S::ScriptDataEscaped);

        case S::ScriptDataDoubleEscapeStart:
        case S::ScriptDataDoubleEscapeEnd: {
            const bool start = state_ == S::ScriptDataDoubleEscapeStart;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c) || c == '/' || c == '>') {
                consume();
                if (temp_ == "script")
                    state_ = start ? S::ScriptDataDoubleEscaped : S::ScriptDataEscaped;
                else
                    state_ = start ? S::ScriptDataEscaped : S::ScriptDataDoubleEscaped;
                emit_char(static_cast<char>(c));
            } else if (is_alpha(c)) {
                consume();
                temp_.push_back(to_lower(c));
                emit_char(static_cast<char>(c));
            } else {
                state_ = start ? S::ScriptDataEscaped : S::ScriptDataDoubleEscaped;
            }
            return Step::Progress;
        }

        case S::ScriptDataDoubleEscapedLessThanSign:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '/') {
                consume();
                temp_.clear();
                state_ = S::ScriptDataDoubleEscapeEnd;
                emit_char('/');
            } else {
                state_ = S::ScriptDataDoubleEscaped;
            }
            return Step::Progress;

        case S::BeforeAttributeName:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
            } else if (c == '/' || c == '>' || c == kEof) {
                state_ = S::AfterAttributeName;
            } else if (c == '=') {
                consume();
                error("unexpected-equals-sign-before-attribute-name");
                start_attribute();
                tag_.attributes.back().name.push_back('=');
                state_ = S::AttributeName;
            } else {
                start_attribute();
                state_ = S::AttributeName;
            }
            return Step::Progress;

        case S::AttributeName: {
            std::string& name = tag_.attributes.back().name;
            const char* s = p_;
            while (s < end_) {
                const char b = *s;
                if (b == '\t' || b == '\n' || b == '\f' || b == ' ' || b == '/' || b == '>' ||
                    b == '=' || b == '\r' || b == '\0' || b == '"' || b == '\'' || b == '<')
                    break;
                ++s;
            }
            append_lower(name, p_, s);
            p_ = s;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c) || c == '/' || c == '>' || c == kEof) {
                finish_attribute_name();
                state_ = S::AfterAttributeName;
            } else if (c == '=') {
                consume();
                finish_attribute_name();
                state_ = S::BeforeAttributeValue;
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                name.append(kReplacementChar);
            } else {
                consume();
                error("unexpected-character-in-attribute-name");
                name.push_back(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::AfterAttributeName:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
            } else if (c == '/') {
                consume();
                state_ = S::SelfClosingStartTag;
            } else if (c == '=') {
                consume();
                state_ = S::BeforeAttributeValue;
            } else if (c == '>') {
                consume();
                emit_tag();
            } else if (c == kEof) {
                error("eof-in-tag");
                emit_eof();
            } else {
                start_attribute();
                state_ = S::AttributeName;
            }
            return Step::Progress;

        case S::BeforeAttributeValue:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
            } else if (c == '"') {
                consume();
                state_ = S::AttributeValueDoubleQuoted;
            } else if (c == '\'') {
                consume();
                state_ = S::AttributeValueSingleQuoted;
            } else if (c == '>') {
                consume();
                error("missing-attribute-value");
                emit_tag();
            } else {
                state_ = S::AttributeValueUnquoted;
            }
            return Step::Progress;

        case S::AttributeValueDoubleQuoted:
        case S::AttributeValueSingleQuoted: {
            const char quote = state_ == S::AttributeValueDoubleQuoted ? '"' : '\'';
            const char* s = scan_until(p_, end_, quote, '&');
            if (s != p_) {
                append_to_attr_value(std::string_view(p_, static_cast<std::size_t>(s - p_)));
                p_ = s;
            }
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == quote) {
                consume();
                state_ = S::AfterAttributeValueQuoted;
            } else if (c == '&') {
                consume();
                return_state_ = state_;
                state_ = S::CharacterReference;
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                append_to_attr_value(kReplacementChar);
            } else if (c == kEof) {
                error("eof-in-tag");
                emit_eof();
            } else {
                consume();
                tag_.attributes.back().value.push_back(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::AttributeValueUnquoted:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
                state_ = S::BeforeAttributeName;
            } else if (c == '&') {
                consume();
                return_state_ = S::AttributeValueUnquoted;
                state_ = S::CharacterReference;
            } else if (c == '>') {
                consume();
                emit_tag();
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                append_to_attr_value(kReplacementChar);
            } else if (c == kEof) {
                error("eof-in-tag");
                emit_eof();
            } else {
                consume();
                if (c == '"' || c == '\'' || c == '<' || c == '=' || c == '`')
                    error("unexpected-character-in-unquoted-attribute-value");
                tag_.attributes.back().value.push_back(static_cast<char>(c));
            }
            return Step::Progress;

        case S::AfterAttributeValueQuoted:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
                state_ = S::BeforeAttributeName;
            } else if (c == '/') {
                consume();
                state_ = S::SelfClosingStartTag;
            } else if (c == '>') {
                consume();
                emit_tag();
            } else if (c == kEof) {
                error("eof-in-tag");
                emit_eof();
            } else {
                error("missing-whitespace-between-attributes");
                state_ = S::BeforeAttributeName;
            }
            return Step::Progress;

        case S::SelfClosingStartTag:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '>') {
                consume();
                tag_.self_closing = true;
                emit_tag();
            } else if (c == kEof) {
                error("eof-in-tag");
                emit_eof();
            } else {
                error("unexpected-solidus-in-tag");
                state_ = S::BeforeAttributeName;
            }
            return Step::Progress;

        case S::BogusComment: {
            const char* s = scan_until(p_, end_, '>', '>');
            comment_.append(p_, s);
            p_ = s;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '>') {
                consume();
                state_ = S::Data;
                emit_comment();
            } else if (c == kEof) {
                emit_comment();
                emit_eof();
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                comment_.append(kReplacementChar);
            } else {
                consume();
                comment_.push_back(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::MarkupDeclarationOpen: {
            Match m = lookahead("--", false);
            if (m == Match::NeedMore) return Step::NeedMore;
            if (m == Match::Yes) {
                p_ += 2;
                comment_.clear();
                state_ = S::CommentStart;
                return Step::Progress;
            }
            m = lookahead("doctype", true);
            if (m == Match::NeedMore) return Step::NeedMore;
            if (m == Match::Yes) {
                p_ += 7;
                state_ = S::Doctype;
                return Step::Progress;
            }
            m = lookahead("[CDATA[", false);
            if (m == Match::NeedMore) return Step::NeedMore;
            if (m == Match::Yes) {
                p_ += 7;
                if (sink_.adjusted_current_node_is_foreign()) {
                    state_ = S::CdataSection;
                } else {
                    error("cdata-in-html-content");
                    comment_.assign("[CDATA[");
                    state_ = S::BogusComment;
                }
                return Step::Progress;
            }
            error("incorrectly-opened-comment");
            comment_.clear();
            state_ = S::BogusComment;
            return Step::Progress;
        }

        case S::CommentStart:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                state_ = S::CommentStartDash;
            } else if (c == '>') {
                consume();
                error("abrupt-closing-of-empty-comment");
                state_ = S::Data;
                emit_comment();
            } else {
                state_ = S::Comment;
            }
            return Step::Progress;

        case S::CommentStartDash:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                state_ = S::CommentEnd;
            } else if (c == '>') {
                consume();
                error("abrupt-closing-of-empty-comment");
                state_ = S::Data;
                emit_comment();
            } else if (c == kEof) {
                error("eof-in-comment");
                emit_comment();
                emit_eof();
            } else {
                comment_.push_back('-');
                state_ = S::Comment;
            }
            return Step::Progress;

        case S::Comment: {
            const char* s = scan_until(p_, end_, '<', '-');
            comment_.append(p_, s);
            p_ = s;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '<') {
                consume();
                comment_.push_back('<');
                state_ = S::CommentLessThanSign;
            } else if (c == '-') {
                consume();
                state_ = S::CommentEndDash;
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                comment_.append(kReplacementChar);
            } else if (c == kEof) {
                error("eof-in-comment");
                emit_comment();
                emit_eof();
            } else {
                consume();
                comment_.push_back(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::CommentLessThanSign:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '!') {
                consume();
                comment_.push_back('!');
                state_ = S::CommentLessThanSignBang;
            } else if (c == '<') {
                consume();
                comment_.push_back('<');
            } else {
                state_ = S::Comment;
            }
            return Step::Progress;

        case S::CommentLessThanSignBang:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                state_ = S::CommentLessThanSignBangDash;
            } else {
                state_ = S::Comment;
            }
            return Step::Progress;

        case S::CommentLessThanSignBangDash:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                state_ = S::CommentLessThanSignBangDashDash;
            } else {
                state_ = S::CommentEndDash;
            }
            return Step::Progress;

        case S::CommentLessThanSignBangDashDash:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c != '>' && c != kEof) error("nested-comment");
            state_ = S::CommentEnd;
            return Step::Progress;

        case S::CommentEndDash:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                state_ = S::CommentEnd;
            } else if (c == kEof) {
                error("eof-in-comment");
                emit_comment();
                emit_eof();
            } else {
                comment_.push_back('-');
                state_ = S::Comment;
            }
            return Step::Progress;

        case S::CommentEnd:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '>') {
                consume();
                state_ = S::Data;
                emit_comment();
            } else if (c == '!') {
                consume();
                state_ = S::CommentEndBang;
            } else if (c == '-') {
                consume();
                comment_.push_back('-');
            } else if (c == kEof) {
                error("eof-in-comment");
                emit_comment();
                emit_eof();
            } else {
                comment_.append("--");
                state_ = S::Comment;
            }
            return Step::Progress;

        case S::CommentEndBang:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '-') {
                consume();
                comment_.append("--!");
                state_ = S::CommentEndDash;
            } else if (c == '>') {
                consume();
                error("incorrectly-closed-comment");
                state_ = S::Data;
                emit_comment();
            } else if (c == kEof) {
                error("eof-in-comment");
                emit_comment();
                emit_eof();
            } else {
                comment_.append("--!");
                state_ = S::Comment;
            }
            return Step::Progress;

        case S::Doctype:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            doctype_ = Doctype{};
            if (is_space(c)) {
                consume();
                state_ = S::BeforeDoctypeName;
            } else if (c == '>') {
                state_ = S::BeforeDoctypeName;
            } else if (c == kEof) {
                error("eof-in-doctype");
                doctype_.force_quirks = true;
                emit_doctype();
                emit_eof();
            } else {
                error("missing-whitespace-before-doctype-name");
                state_ = S::BeforeDoctypeName;
            }
            return Step::Progress;

        case S::BeforeDoctypeName:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                doctype_.name.emplace(kReplacementChar);
                state_ = S::DoctypeName;
            } else if (c == '>') {
                consume();
                error("missing-doctype-name");
                doctype_.force_quirks = true;
                state_ = S::Data;
                emit_doctype();
            } else if (c == kEof) {
                error("eof-in-doctype");
                doctype_.force_quirks = true;
                emit_doctype();
                emit_eof();
            } else {
                consume();
                doctype_.name.emplace(1, to_lower(c));
                state_ = S::DoctypeName;
            }
            return Step::Progress;

        case S::DoctypeName:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
                state_ = S::AfterDoctypeName;
            } else if (c == '>') {
                consume();
                state_ = S::Data;
                emit_doctype();
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                doctype_.name->append(kReplacementChar);
            } else if (c == kEof) {
                error("eof-in-doctype");
                doctype_.force_quirks = true;
                emit_doctype();
                emit_eof();
            } else {
                consume();
                doctype_.name->push_back(to_lower(c));
            }
            return Step::Progress;

        case S::AfterDoctypeName: {
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
            } else if (c == '>') {
                consume();
                state_ = S::Data;
                emit_doctype();
            } else if (c == kEof) {
                error("eof-in-doctype");
                doctype_.force_quirks = true;
                emit_doctype();
                emit_eof();
            } else {
                Match m = lookahead("public", true);
                if (m == Match::NeedMore) return Step::NeedMore;
                if (m == Match::Yes) {
                    p_ += 6;
                    state_ = S::AfterDoctypePublicKeyword;
                    return Step::Progress;
                }
                m = lookahead("system", true);
                if (m == Match::NeedMore) return Step::NeedMore;
                if (m == Match::Yes) {
                    p_ += 6;
                    state_ = S::AfterDoctypeSystemKeyword;
                    return Step::Progress;
                }
                error("invalid-character-sequence-after-doctype-name");
                doctype_.force_quirks = true;
                state_ = S::BogusDoctype;
            }
            return Step::Progress;
        }

        case S::AfterDoctypePublicKeyword:
        case S::AfterDoctypeSystemKeyword:
        case S::BeforeDoctypePublicIdentifier:
        case S::BeforeDoctypeSystemIdentifier: {
            const bool pub = state_ == S::AfterDoctypePublicKeyword ||
                             state_ == S::BeforeDoctypePublicIdentifier;
            const bool after_keyword =
                state_ == S::AfterDoctypePublicKeyword || state_ == S::AfterDoctypeSystemKeyword;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
                if (after_keyword)
                    state_ =
                        pub ? S::BeforeDoctypePublicIdentifier : S::BeforeDoctypeSystemIdentifier;
            } else if (c == '"' || c == '\'') {
                consume();
                if (after_keyword)
                    error(pub ? "missing-whitespace-after-doctype-public-keyword"
                              : "missing-whitespace-after-doctype-system-keyword");
                (pub ? doctype_.public_id : doctype_.system_id).emplace();
                if (pub)
                    state_ = c == '"' ? S::DoctypePublicIdentifierDoubleQuoted
                                      : S::DoctypePublicIdentifierSingleQuoted;
                else
                    state_ = c == '"' ? S::DoctypeSystemIdentifierDoubleQuoted
                                      : S::DoctypeSystemIdentifierSingleQuoted;
            } else if (c == '>') {
                consume();
                error(pub ? "missing-doctype-public-identifier"
                          : "missing-doctype-system-identifier");
                doctype_.force_quirks = true;
                state_ = S::Data;
                emit_doctype();
            } else if (c == kEof) {
                error("eof-in-doctype");
                doctype_.force_quirks = true;
                emit_doctype();
                emit_eof();
            } else {
                error(pub ? "missing-quote-before-doctype-public-identifier"
                          : "missing-quote-before-doctype-system-identifier");
                doctype_.force_quirks = true;
                state_ = S::BogusDoctype;
            }
            return Step::Progress;
        }

        case S::DoctypePublicIdentifierDoubleQuoted:
        case S::DoctypePublicIdentifierSingleQuoted:
        case S::DoctypeSystemIdentifierDoubleQuoted:
        case S::DoctypeSystemIdentifierSingleQuoted: {
            const bool pub = state_ == S::DoctypePublicIdentifierDoubleQuoted ||
                             state_ == S::DoctypePublicIdentifierSingleQuoted;
            const char quote = (state_ == S::DoctypePublicIdentifierDoubleQuoted ||
                                state_ == S::DoctypeSystemIdentifierDoubleQuoted)
                                   ? '"'
                                   : '\'';
            std::string& id = *(pub ? doctype_.public_id : doctype_.system_id);
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == quote) {
                consume();
                state_ = pub ? S::AfterDoctypePublicIdentifier : S::AfterDoctypeSystemIdentifier;
            } else if (c == 0) {
                consume();
                error("unexpected-null-character");
                id.append(kReplacementChar);
            } else if (c == '>') {
                consume();
                error(pub ? "abrupt-doctype-public-identifier"
                          : "abrupt-doctype-system-identifier");
                doctype_.force_quirks = true;
                state_ = S::Data;
                emit_doctype();
            } else if (c == kEof) {
                error("eof-in-doctype");
                doctype_.force_quirks = true;
                emit_doctype();
                emit_eof();
            } else {
                consume();
                id.push_back(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::AfterDoctypePublicIdentifier:
        case S::BetweenDoctypePublicAndSystemIdentifiers: {
            const bool after = state_ == S::AfterDoctypePublicIdentifier;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
                state_ = S::BetweenDoctypePublicAndSystemIdentifiers;
            } else if (c == '>') {
                consume();
                state_ = S::Data;
                emit_doctype();
            } else if (c == '"' || c == '\'') {
                consume();
                if (after)
                    error("missing-whitespace-between-doctype-public-and-system-identifiers");
                doctype_.system_id.emplace();
                state_ = c == '"' ? S::DoctypeSystemIdentifierDoubleQuoted
                                  : S::DoctypeSystemIdentifierSingleQuoted;
            } else if (c == kEof) {
                error("eof-in-doctype");
                doctype_.force_quirks = true;
                emit_doctype();
                emit_eof();
            } else {
                error("missing-quote-before-doctype-system-identifier");
                doctype_.force_quirks = true;
                state_ = S::BogusDoctype;
            }
            return Step::Progress;
        }

        case S::AfterDoctypeSystemIdentifier:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_space(c)) {
                consume();
            } else if (c == '>') {
                consume();
                state_ = S::Data;
                emit_doctype();
            } else if (c == kEof) {
                error("eof-in-doctype");
                doctype_.force_quirks = true;
                emit_doctype();
                emit_eof();
            } else {
                error("unexpected-character-after-doctype-system-identifier");
                state_ = S::BogusDoctype;
            }
            return Step::Progress;

        case S::BogusDoctype:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == '>') {
                consume();
                state_ = S::Data;
                emit_doctype();
            } else if (c == kEof) {
                emit_doctype();
                emit_eof();
            } else {
                if (c == 0) error("unexpected-null-character");
                consume();
            }
            return Step::Progress;

        case S::CdataSection: {
            const char* s = p_;
            while (s < end_ && *s != ']' && *s != '\r' && *s != '\0') ++s;
            if (s != p_) {
                text_.append(p_, s);
                p_ = s;
            }
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == ']') {
                consume();
                state_ = S::CdataSectionBracket;
            } else if (c == kEof) {
                error("eof-in-cdata");
                emit_eof();
            } else if (c == 0) {
                consume();
                emit_null();
            } else {
                consume();
                emit_char(static_cast<char>(c));
            }
            return Step::Progress;
        }

        case S::CdataSectionBracket:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == ']') {
                consume();
                state_ = S::CdataSectionEnd;
            } else {
                emit_char(']');
                state_ = S::CdataSection;
            }
            return Step::Progress;

        case S::CdataSectionEnd:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (c == ']') {
                consume();
                emit_char(']');
            } else if (c == '>') {
                consume();
                state_ = S::Data;
            } else {
                emit_chars("]]");
                state_ = S::CdataSection;
            }
            return Step::Progress;

        case S::CharacterReference:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            temp_.assign("&");
            if (is_alnum(c)) {
                state_ = S::NamedCharacterReference;
            } else if (c == '#') {
                consume();
                temp_.push_back('#');
                state_ = S::NumericCharacterReference;
            } else {
                flush_char_ref_buffer();
                state_ = return_state_;
            }
            return Step::Progress;

        case S::NamedCharacterReference:
            return named_character_reference();

        case S::AmbiguousAmpersand:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (is_alnum(c)) {
                consume();
                if (in_attribute_return_state())
                    tag_.attributes.back().value.push_back(static_cast<char>(c));
                else
                    emit_char(static_cast<char>(c));
            } else {
                if (c == ';') error("unknown-named-character-reference");
                state_ = return_state_;
            }
            return Step::Progress;

        case S::NumericCharacterReference:
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            char_ref_code_ = 0;
            if (c == 'x' || c == 'X') {
                consume();
                temp_.push_back(static_cast<char>(c));
                state_ = S::HexadecimalCharacterReferenceStart;
            } else {
                state_ = S::DecimalCharacterReferenceStart;
            }
            return Step::Progress;

        case S::HexadecimalCharacterReferenceStart:
        case S::DecimalCharacterReferenceStart: {
            const bool hex = state_ == S::HexadecimalCharacterReferenceStart;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (hex ? is_hex(c) : is_digit(c)) {
                state_ = hex ? S::HexadecimalCharacterReference : S::DecimalCharacterReference;
            } else {
                error("absence-of-digits-in-numeric-character-reference");
                flush_char_ref_buffer();
                state_ = return_state_;
            }
            return Step::Progress;
        }

        case S::HexadecimalCharacterReference:
        case S::DecimalCharacterReference: {
            const bool hex = state_ == S::HexadecimalCharacterReference;
            c = peek();
            if (c == kNeedMore) return Step::NeedMore;
            if (hex ? is_hex(c) : is_digit(c)) {
                consume();
                const auto digit =
                    static_cast<std::uint32_t>(text::hex_value(static_cast<char32_t>(c)));
                // Saturate just past the Unicode range so long digit runs
                // cannot overflow; the end state reports them as out of range.
                char_ref_code_ =
                    std::min<std::uint32_t>(char_ref_code_ * (hex ? 16 : 10) + digit, 0x110000);
            } else if (c == ';') {
                consume();
                state_ = S::NumericCharacterReferenceEnd;
            } else {
                error("missing-semicolon-after-character-reference");
                state_ = S::NumericCharacterReferenceEnd;
            }
            return Step::Progress;
        }

        case S::NumericCharacterReferenceEnd:
            numeric_character_reference_end();
            return Step::Progress;
    }
    return Step::Progress;
}

}  // namespace fm::html
