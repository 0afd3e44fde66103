// The WHATWG HTML tokenizer as a resumable state machine.
//
// A driver queues UTF-8 input in a BufferQueue and calls feed(); the tokenizer
// consumes what it can, hands every token to its TokenSink and returns when the
// queue is used up (it may hold back a few characters of lookahead, such as a
// possible "<!--" or a named character reference, until more input or the end
// arrives) or when the sink answered Pause. end() runs the standard's
// end-of-input steps. One tokenizer per document, used by one thread; the sink
// must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/keyed_hash.h"

#include "html/buffer_queue.h"
#include "html/token.h"

namespace fm::html {

// Tokenizer states, named and ordered as in the WHATWG HTML standard.
enum class TokenizerState : std::uint8_t {
    Data,
    Rcdata,
    Rawtext,
    ScriptData,
    Plaintext,
    TagOpen,
    EndTagOpen,
    TagName,
    RcdataLessThanSign,
    RcdataEndTagOpen,
    RcdataEndTagName,
    RawtextLessThanSign,
    RawtextEndTagOpen,
    RawtextEndTagName,
    ScriptDataLessThanSign,
    ScriptDataEndTagOpen,
    ScriptDataEndTagName,
    ScriptDataEscapeStart,
    ScriptDataEscapeStartDash,
    ScriptDataEscaped,
    ScriptDataEscapedDash,
    ScriptDataEscapedDashDash,
    ScriptDataEscapedLessThanSign,
    ScriptDataEscapedEndTagOpen,
    ScriptDataEscapedEndTagName,
    ScriptDataDoubleEscapeStart,
    ScriptDataDoubleEscaped,
    ScriptDataDoubleEscapedDash,
    ScriptDataDoubleEscapedDashDash,
    ScriptDataDoubleEscapedLessThanSign,
    ScriptDataDoubleEscapeEnd,
    BeforeAttributeName,
    AttributeName,
    AfterAttributeName,
    BeforeAttributeValue,
    AttributeValueDoubleQuoted,
    AttributeValueSingleQuoted,
    AttributeValueUnquoted,
    AfterAttributeValueQuoted,
    SelfClosingStartTag,
    BogusComment,
    MarkupDeclarationOpen,
    CommentStart,
    CommentStartDash,
    Comment,
    CommentLessThanSign,
    CommentLessThanSignBang,
    CommentLessThanSignBangDash,
    CommentLessThanSignBangDashDash,
    CommentEndDash,
    CommentEnd,
    CommentEndBang,
    Doctype,
    BeforeDoctypeName,
    DoctypeName,
    AfterDoctypeName,
    AfterDoctypePublicKeyword,
    BeforeDoctypePublicIdentifier,
    DoctypePublicIdentifierDoubleQuoted,
    DoctypePublicIdentifierSingleQuoted,
    AfterDoctypePublicIdentifier,
    BetweenDoctypePublicAndSystemIdentifiers,
    AfterDoctypeSystemKeyword,
    BeforeDoctypeSystemIdentifier,
    DoctypeSystemIdentifierDoubleQuoted,
    DoctypeSystemIdentifierSingleQuoted,
    AfterDoctypeSystemIdentifier,
    BogusDoctype,
    CdataSection,
    CdataSectionBracket,
    CdataSectionEnd,
    CharacterReference,
    NamedCharacterReference,
    AmbiguousAmpersand,
    NumericCharacterReference,
    HexadecimalCharacterReferenceStart,
    DecimalCharacterReferenceStart,
    HexadecimalCharacterReference,
    DecimalCharacterReference,
    NumericCharacterReferenceEnd,
};

struct TokenizerOptions {
    TokenizerState initial_state = TokenizerState::Data;
    // The name an end tag must have to be "appropriate" in the text states
    // before any start tag was emitted (fragment parsing of textarea etc.).
    std::optional<std::string> last_start_tag;
    bool discard_bom = true;  // drop a U+FEFF at the very start of the input
};

enum class FeedResult : std::uint8_t { NeedMoreInput, Paused, Done };

class Tokenizer {
  public:
    explicit Tokenizer(TokenSink& sink, TokenizerOptions options = {});
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    // Consumes queued input until it runs out or the sink pauses.
    FeedResult feed(BufferQueue& input);
    // Signals the end of input: runs what is queued (unless the sink pauses,
    // in which case end() may be called again to resume), then the end-of-file
    // steps of the current state, the end-of-file token and the sink's end().
    FeedResult end(BufferQueue& input);
    FeedResult end() {
        BufferQueue empty;
        return end(empty);
    }

    TokenizerState state() const { return state_; }
    void set_state(TokenizerState s) { state_ = s; }
    bool done() const { return done_; }

  private:
    enum class Step : std::uint8_t { Progress, NeedMore };
    enum class Match : std::uint8_t { Yes, No, NeedMore };
    static constexpr int kEof = -1;
    static constexpr int kNeedMore = -2;

    FeedResult run(BufferQueue& input, bool at_eof);
    Step step();

    // Input access, with CR and CR LF read as LF.
    int peek();
    void consume() { p_ += cur_len_; }
    Match lookahead(std::string_view word, bool ascii_case_insensitive);

    // Token building and emission.
    void emit_token(Token& token);
    void flush_text();
    void emit_char(char c) { text_.push_back(c); }
    void emit_chars(std::string_view s) { text_.append(s); }
    void emit_null();
    void emit_eof();
    void error(std::string_view code);
    void start_tag(TagKind kind);
    void start_attribute();
    void finish_attribute_name();
    void drop_duplicate_attribute();
    void emit_tag();
    void emit_comment();
    void emit_doctype();
    bool appropriate_end_tag() const;
    void append_to_attr_value(std::string_view s);

    // Character references.
    bool in_attribute_return_state() const;
    void flush_char_ref_buffer();
    void append_code_point(std::uint32_t cp);
    Step named_character_reference();
    void numeric_character_reference_end();

    // End-of-tag-name handling shared by RCDATA, RAWTEXT and script data.
    Step text_end_tag_name(TokenizerState fallback);
    Step text_less_than_sign(TokenizerState end_tag_open, TokenizerState fallback);
    Step text_end_tag_open(TokenizerState end_tag_name, TokenizerState fallback);

    TokenSink& sink_;
    TokenizerState state_;
    TokenizerState return_state_ = TokenizerState::Data;
    bool discard_bom_;
    bool at_start_ = true;
    bool eof_ = false;
    bool paused_ = false;
    bool done_ = false;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    int cur_len_ = 1;

    std::string text_;  // pending character run
    Tag tag_;
    bool attr_duplicate_ = false;
    bool attr_open_ = false;
    // Used once a tag has many attributes. The names come from the document, so
    // they hash under the process key: names chosen to share one bucket would
    // otherwise make every insert walk it.
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> attr_names_;
    std::string last_start_tag_;
    std::string comment_;
    Doctype doctype_;
    std::string temp_;  // the standard's temporary buffer
    std::uint32_t char_ref_code_ = 0;
};

}  // namespace fm::html
