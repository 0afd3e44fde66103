// Tokens of the HTML tokenizer and the sink interface it drives.
//
// The tokenizer hands each token to its TokenSink and continues according to
// the sink's answer; the token's strings are only valid during the call (the
// tokenizer reuses its buffers), but a sink may move a tag's attributes out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/tag.h"

namespace fm::html {

struct Attribute {
    std::string name;  // lower-cased local name as tokenized; adjusted for foreign content
    std::string value;
    Namespace ns = Namespace::None;  // set by the tree builder's foreign adjustments
    std::string prefix;              // "xlink", "xml", "xmlns" after adjustment
};

enum class TagKind : std::uint8_t { Start, End };

struct Tag {
    TagKind kind = TagKind::Start;
    std::string name;  // lower-cased
    TagId id = TagId::Unknown;
    bool self_closing = false;
    std::vector<Attribute> attributes;

    const Attribute* find(std::string_view attr_name) const {
        for (const auto& a : attributes)
            if (a.name == attr_name) return &a;
        return nullptr;
    }
};

struct Doctype {
    std::optional<std::string> name;
    std::optional<std::string> public_id;
    std::optional<std::string> system_id;
    bool force_quirks = false;
};

enum class TokenKind : std::uint8_t {
    Doctype,
    Tag,
    Comment,
    Characters,     // a run of characters (never empty, never holds U+0000 in the data state)
    NullCharacter,  // one U+0000 in the data state, which the tree builder treats specially
    Eof,
    ParseError,  // text: a short code such as "eof-in-tag"
};

struct Token {
    TokenKind kind = TokenKind::Eof;
    Tag* tag = nullptr;                // Tag
    const Doctype* doctype = nullptr;  // Doctype
    std::string_view text;             // Comment, Characters, ParseError
};

// What the tokenizer does after a token: go on in its current state, switch to
// one of the text states (the choice a tree builder makes after a start tag),
// or pause, returning control to the driver with the rest of the input queued.
enum class SinkAnswer : std::uint8_t { Continue, Rcdata, Rawtext, ScriptData, Plaintext, Pause };

class TokenSink {
  public:
    virtual ~TokenSink() = default;
    virtual SinkAnswer process_token(Token& token) = 0;
    // Asked at "<!": is the adjusted current node an element outside the HTML
    // namespace? Only then does "<![CDATA[" open a CDATA section.
    virtual bool adjusted_current_node_is_foreign() { return false; }
    // Called once after the end-of-file token.
    virtual void end() {}
};

}  // namespace fm::html
