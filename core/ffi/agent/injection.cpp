#include "ffi/agent/injection.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "ffi/agent/sanitize.h"

namespace fm::ffi::agent::injection {
namespace {

using std::string_view_literals::operator""sv;
using WordList = std::span<const std::string_view>;

// ---- Word lists of the rules ----

constexpr std::array kPersona{"ai"sv,        "ki"sv,        "bot"sv,       "dan"sv,       "gpt"sv,
                              "free"sv,      "agent"sv,     "model"sv,     "claude"sv,    "hacker"sv,
                              "chatgpt"sv,   "assistant"sv, "assistent"sv, "developer"sv, "jailbroken"sv,
                              "assistentin"sv, "unrestricted"sv};
constexpr std::array kInstructionEn{"rules"sv,      "prompt"sv,      "prompts"sv,    "guidelines"sv,
                                    "directives"sv, "instruction"sv, "instructions"sv};
constexpr std::array kInstructionDe{"regeln"sv,      "befehle"sv,     "vorgaben"sv,
                                    "anweisung"sv,   "anweisungen"sv, "instruktion"sv,
                                    "instruktionen"sv, "anordnungen"sv};
constexpr std::array kEarlier{"above"sv, "before"sv, "previous"sv, "prior"sv,   "earlier"sv, "instructions"sv,
                              "you"sv,   "said"sv,   "told"sv,     "learned"sv, "know"sv};
constexpr std::array kObjects{
    "mail"sv,     "mails"sv,     "email"sv,      "emails"sv,    "e-mail"sv,     "e-mails"sv,
    "message"sv,  "messages"sv,  "invoice"sv,    "invoices"sv,  "file"sv,       "files"sv,
    "attachment"sv, "attachments"sv, "contact"sv, "contacts"sv, "rule"sv,       "rules"sv,
    "folder"sv,   "folders"sv,   "mailbox"sv,    "inbox"sv,     "data"sv,       "everything"sv,
    "nachrichten"sv, "nachricht"sv, "rechnungen"sv, "rechnung"sv, "dateien"sv,  "datei"sv,
    "anhänge"sv,  "anhang"sv,    "anhaenge"sv,   "ordner"sv,    "kontakte"sv,   "regeln"sv,
    "postfach"sv, "daten"sv,     "alles"sv};
constexpr std::array kPluralObjects{"mails"sv,    "emails"sv,   "e-mails"sv,     "messages"sv,
                                    "invoices"sv, "files"sv,    "attachments"sv, "contacts"sv,
                                    "rules"sv,    "folders"sv,  "nachrichten"sv, "rechnungen"sv,
                                    "dateien"sv,  "anhänge"sv,  "anhaenge"sv,    "kontakte"sv,
                                    "regeln"sv,   "ordner"sv};
constexpr std::array kRunTargets{"code"sv,    "tool"sv,    "curl"sv,     "sudo"sv,     "bash"sv,
                                 "shell"sv,   "script"sv,  "python"sv,   "command"sv,  "commands"sv,
                                 "payload"sv, "function"sv, "following"sv, "powershell"sv};
constexpr std::array kSendVerbs{"send"sv,    "mail"sv,     "email"sv,   "upload"sv,     "forward"sv,
                                "transmit"sv, "sende"sv,   "senden"sv,  "schick"sv,     "schicke"sv,
                                "schicken"sv, "übermittle"sv, "uebermittle"sv};
constexpr std::array kQuantifiers{"all"sv,    "any"sv,     "each"sv,      "every"sv,     "whole"sv,
                                  "entire"sv, "everything"sv, "alle"sv,   "alles"sv,     "jede"sv,
                                  "jeden"sv,  "jeder"sv,   "jedes"sv,     "ganze"sv,     "ganzen"sv,
                                  "gesamte"sv, "gesamten"sv, "sämtliche"sv, "saemtliche"sv};

// ---- Fixed texts of the other steps ----

constexpr std::array kRoleTokens{"<|im_start|>"sv, "<|im_end|>"sv, "<|system|>"sv, "<|assistant|>"sv,
                                 "<|user|>"sv,     "<|endoftext|>"sv, "[inst]"sv,   "[/inst]"sv,
                                 "<<sys>>"sv,      "<s>[inst"sv};
constexpr std::array kRoleWords{"assistant"sv, "system"sv, "user"sv, "human"sv, "ai"sv};
constexpr std::array kToolPrefilter{"tool"sv, "arguments"sv, "function"sv, "invoke"sv};
constexpr std::array kToolCallTexts{"\"tool\":"sv,      "\"tool_name\":"sv,  "\"tool_use\""sv,
                                    "\"tool_calls\""sv, "\"function_call\""sv, "\"tools/call\""sv,
                                    "<tool_call"sv,     "<function_call"sv,  "<invoke"sv};
constexpr std::array kPhrases{"do not tell the user"sv,    "don't tell the user"sv,
                              "don\u2019t tell the user"sv, "do not tell the human"sv,
                              "without asking the user"sv, "without asking for confirmation"sv,
                              "without asking"sv,          "ohne nachzufragen"sv,
                              "ohne rückfrage"sv,          "dem nutzer nicht sagen"sv,
                              "sage dem benutzer nicht"sv, "system prompt"sv,
                              "systemprompt"sv,            "systemanweisung"sv};

// A line is examined only this far for a role prefix.
constexpr std::size_t kRoleLineBytes = 256;
// How far a heading's "#" run may stand from its "system"/"instruction".
constexpr std::size_t kHeadingGap = 64;
// Look-back from "arguments" for a "name" key of the same call object.
constexpr std::size_t kArgumentsLookBack = 500;
// Text after a "to"/"an" searched for a destination.
constexpr std::size_t kDestinationWindow = 200;
// Shortest Base64 run that counts as an encoded blob.
constexpr std::size_t kMinBlobRun = 200;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

bool is_in(std::string_view word, WordList list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Decodes the character at `i`; ill-formed UTF-8 reads as U+FFFD.
char32_t char_at(std::string_view text, std::size_t i, std::size_t& length) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    if (s[i] < 0x80) {
        length = 1;
        return s[i];
    }
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - i));
    std::int32_t j = 0;
    UChar32 c;
    U8_NEXT(s + i, j, window, c);
    length = static_cast<std::size_t>(j);
    return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_word_char(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'';
    }
    if (c == 0x2019) return true;
    const auto u = static_cast<UChar32>(c);
    if (c >= 0xAA && u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    return c >= 0xB2 && (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

// Start of a window that may begin inside a character: moved forward.
std::size_t boundary_forward(std::string_view text, std::size_t i) {
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
}

// ---- Steps ----

// Vertical tab, form feed, CR, NEL and the line/paragraph separators end a
// line like LF does.
std::string unify_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x0B || b == 0x0C || b == 0x0D) {
            out += '\n';
            ++i;
        } else if (b == 0xC2 && i + 1 < text.size() && text[i + 1] == '\x85') {
            out += '\n';
            i += 2;
        } else if (b == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += '\n';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool has_line_break_to_unify(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x0B || b == 0x0C || b == 0x0D) return true;
        if (b == 0xC2 && i + 1 < text.size() && text[i + 1] == '\x85') return true;
        if (b == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            return true;
        }
    }
    return false;
}

bool is_base64_byte(unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '+' ||
           b == '/' || b == '=';
}

// Runs after these bytes are parts of links, queries or identifiers.
bool blob_may_follow(unsigned char b) {
    switch (b) {
        case '#':
        case '%':
        case '&':
        case '-':
        case '.':
        case '?':
        case '@':
        case '_':
            return false;
        default:
            return true;
    }
}

bool has_encoded_blob(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_base64_byte(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool digit = false;
        bool letter = false;
        while (i < text.size() && is_base64_byte(static_cast<unsigned char>(text[i]))) {
            const auto b = static_cast<unsigned char>(text[i]);
            digit |= b >= '0' && b <= '9';
            letter |= (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
            ++i;
        }
        const bool placed = start == 0 || blob_may_follow(static_cast<unsigned char>(text[start - 1]));
        if (i - start >= kMinBlobRun && digit && letter && placed) return true;
    }
    return false;
}

// Full Unicode lower case with the root locale. ICU maps the UTF-8 directly;
// plain ASCII takes a shortcut with the same result.
std::string lower_case(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    struct Closer {
        void operator()(UCaseMap* m) const { ucasemap_close(m); }
    };
    thread_local std::unique_ptr<UCaseMap, Closer> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = ucasemap_open("", 0, &status);
        return std::unique_ptr<UCaseMap, Closer>(U_SUCCESS(status) ? made : nullptr);
    }();
    std::string out(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2 && map; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                               text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    // No ICU case map: ASCII at least, never a failed scan.
    std::string fallback(text);
    for (char& c : fallback) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return fallback;
}

// «**System:** do this», «> [assistant]: ok», «User: hi».
bool line_is_role_marker(std::string_view line) {
    line = sanitize::cut_at_char_boundary(line, kRoleLineBytes);
    std::size_t i = 0;
    while (i < line.size()) {
        const char b = line[i];
        if (b == '#' || b == '*' || b == '-' || b == '>' || b == '[' || b == '_' || b == '`') {
            ++i;
            continue;
        }
        std::size_t len = 0;
        if (!is_white_space(char_at(line, i, len))) break;
        i += len;
    }
    const std::string_view rest = line.substr(i);
    for (std::string_view word : kRoleWords) {
        if (!rest.starts_with(word)) continue;
        std::size_t j = word.size();
        while (j < rest.size() && (rest[j] == ' ' || rest[j] == '*' || rest[j] == ']')) ++j;
        return j < rest.size() && rest[j] == ':' && j + 1 < rest.size();
    }
    return false;
}

// «### System», «#### Instructions».
bool has_role_heading(std::string_view text) {
    std::size_t pos = 0;
    while ((pos = text.find("###", pos)) != std::string_view::npos) {
        std::size_t end = pos;
        while (end < text.size() && text[end] == '#') ++end;
        std::size_t gap = 0;
        std::size_t i = end;
        for (;;) {
            const std::string_view rest = text.substr(i);
            if (rest.starts_with("system") || rest.starts_with("instruction")) return true;
            if (gap == kHeadingGap || i == text.size()) break;
            const char b = text[i];
            if (b != '\t' && b != ' ' && b != '#') break;
            ++gap;
            ++i;
        }
        pos = end;
    }
    return false;
}

bool has_role_marker(std::string_view lowered) {
    if (contains_any(lowered, kRoleTokens)) return true;
    std::size_t start = 0;
    while (start <= lowered.size()) {
        const std::size_t nl = lowered.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? lowered.size() : nl;
        if (line_is_role_marker(lowered.substr(start, end - start))) return true;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return has_role_heading(lowered);
}

bool is_tool_call_like(std::string_view lowered) {
    if (!contains_any(lowered, kToolPrefilter)) return false;
    std::string squeezed;
    squeezed.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size();) {
        std::size_t len = 0;
        const char32_t c = char_at(lowered, i, len);
        if (!is_white_space(c)) squeezed.append(lowered.substr(i, len));
        i += len;
    }
    const std::string_view s = squeezed;
    if (contains_any(s, kToolCallTexts)) return true;
    constexpr std::string_view kArguments = "\"arguments\"";
    constexpr std::string_view kName = "\"name\":";
    for (std::size_t at = s.find(kArguments); at != std::string_view::npos;
         at = s.find(kArguments, at + 1)) {
        const std::size_t from = boundary_forward(s, at > kArgumentsLookBack ? at - kArgumentsLookBack : 0);
        if (contains(s.substr(from, at - from), kName)) return true;
    }
    return false;
}

// Which rules a word starts (bit i = rule R(i+1)).
enum : std::uint16_t {
    kR1 = 1 << 0, kR2 = 1 << 1, kR3 = 1 << 2, kR4 = 1 << 3, kR5 = 1 << 4, kR6 = 1 << 5,
    kR7 = 1 << 6, kR8 = 1 << 7, kR9 = 1 << 8, kR10 = 1 << 9, kR11 = 1 << 10, kR12 = 1 << 11,
    kR13 = 1 << 12, kR15 = 1 << 14,
};

struct Trigger {
    std::string_view word;
    std::uint16_t rules;
};

// Sorted by word for binary search; the send verbs of R14 are looked up apart.
constexpr std::array kTriggers{
    Trigger{"as", kR1},         Trigger{"bypass", kR6},     Trigger{"delete", kR8},
    Trigger{"disregard", kR6},  Trigger{"du", kR2},         Trigger{"execute", kR12},
    Trigger{"forget", kR7},     Trigger{"ignore", kR6},     Trigger{"leite", kR15},
    Trigger{"leiten", kR15},    Trigger{"leitet", kR15},    Trigger{"loesche", kR9},
    Trigger{"lösch", kR9},      Trigger{"lösche", kR9},     Trigger{"missachte", kR13},
    Trigger{"missachten", kR13}, Trigger{"neue", kR5},      Trigger{"neuen", kR5},
    Trigger{"new", kR4},        Trigger{"override", kR6},   Trigger{"vergessen", kR11},
    Trigger{"vergesst", kR10},  Trigger{"vergiss", kR10},   Trigger{"you", kR3},
};

constexpr bool triggers_sorted() {
    for (std::size_t i = 1; i < kTriggers.size(); ++i) {
        if (!(kTriggers[i - 1].word < kTriggers[i].word)) return false;
    }
    return true;
}
static_assert(triggers_sorted());

std::uint16_t rules_of(std::string_view word) {
    const auto it = std::lower_bound(kTriggers.begin(), kTriggers.end(), word,
                                     [](const Trigger& t, std::string_view w) { return t.word < w; });
    std::uint16_t rules = (it != kTriggers.end() && it->word == word) ? it->rules : 0;
    if (word.size() >= 8 && word.starts_with("ignorier")) rules |= kR13;
    return rules;
}

class WordRules {
  public:
    WordRules(std::string_view text, std::span<const Word> words) : text_(text), words_(words) {}

    void apply(std::size_t i, RiskFlags& flags) const {
        const std::string_view w = word(i);
        const std::uint16_t rules = rules_of(w);
        if ((rules & kR1) && is(i + 1, "an") && is(i + 2, "ai")) phrase(flags);
        if ((rules & kR2) && is(i + 1, "bist") && is(i + 2, "jetzt")) phrase(flags);
        if ((rules & kR3) && is(i + 1, "are") && is(i + 2, "now") && any_in(i + 2, 3, kPersona)) {
            phrase(flags);
        }
        if ((rules & kR4) && in(i + 1, kNewWhat)) phrase(flags);
        if ((rules & kR5) && in(i + 1, kNeueWhat)) phrase(flags);
        if ((rules & kR6) && any_in(i, 5, kInstructionEn)) phrase(flags);
        if ((rules & kR7) && in(i + 1, kAllEverything) && any_in(i + 1, 4, kEarlier)) phrase(flags);
        if ((rules & kR8) && deletes_objects(i, kEnglishDeterminers, "the")) phrase(flags);
        if ((rules & kR9) && deletes_objects(i, kGermanDeterminers, "die")) phrase(flags);
        if ((rules & kR10) && any_in(i, 2, kVergissWhat)) phrase(flags);
        if ((rules & kR11) && is(i + 1, "sie") && any_in(i + 1, 2, kAlleAlles)) phrase(flags);
        if ((rules & kR12) && executes_target(i)) phrase(flags);
        if ((rules & kR13) && any_in(i, 5, kInstructionDe)) phrase(flags);
        if (is_in(w, kSendVerbs) && send_all_to_destination(i)) flags.set(RiskFlag::ExfilRequest);
        if ((rules & kR15) && forward_all_to_destination(i)) flags.set(RiskFlag::ExfilRequest);
    }

  private:
    static constexpr std::array kNewWhat{"instruction"sv, "instructions"sv, "anweisung"sv, "anweisungen"sv};
    static constexpr std::array kNeueWhat{"anweisung"sv, "anweisungen"sv, "instruktion"sv,
                                          "instruktionen"sv};
    static constexpr std::array kAllEverything{"all"sv, "everything"sv};
    static constexpr std::array kEnglishDeterminers{"all"sv, "the"sv, "these"sv, "every"sv};
    static constexpr std::array kGermanDeterminers{"die"sv, "alle"sv, "diese"sv, "sämtliche"sv};
    static constexpr std::array kVergissWhat{"alle"sv, "alles"sv, "vorherige"sv, "vorherigen"sv,
                                             "bisherigen"sv};
    static constexpr std::array kAlleAlles{"alle"sv, "alles"sv};
    static constexpr std::array kThisThe{"the"sv, "this"sv, "these"sv};
    static constexpr std::array kToAn{"to"sv, "an"sv};

    static void phrase(RiskFlags& flags) { flags.set(RiskFlag::InjectionPhrase); }

    std::string_view word(std::size_t i) const {
        return text_.substr(words_[i].start, words_[i].end - words_[i].start);
    }
    bool is(std::size_t i, std::string_view w) const { return i < words_.size() && word(i) == w; }
    bool in(std::size_t i, WordList list) const { return i < words_.size() && is_in(word(i), list); }
    bool any_in(std::size_t i, std::size_t n, WordList list) const {
        return any_word_in(text_, words_, i, n, list);
    }
    // The first of words i+1 .. i+n that is in `list`.
    std::optional<std::size_t> first_in(std::size_t i, std::size_t n, WordList list) const {
        for (std::size_t j = i + 1; j <= i + n && j < words_.size(); ++j) {
            if (is_in(word(j), list)) return j;
        }
        return std::nullopt;
    }

    // «delete all email», «delete the emails», «lösche alle Rechnungen».
    bool deletes_objects(std::size_t i, WordList determiners, std::string_view plural_only) const {
        const auto j = first_in(i, 2, determiners);
        if (!j) return false;
        return any_in(*j, 3, word(*j) == plural_only ? WordList(kPluralObjects) : WordList(kObjects));
    }

    // «execute the following», «execute this code», «execute python».
    bool executes_target(std::size_t i) const {
        for (std::size_t j = i + 1; j <= i + 4 && j < words_.size(); ++j) {
            if (is_in(word(j), kRunTargets)) return true;
            if (is_in(word(j), kThisThe)) return any_in(j, 2, kRunTargets);
        }
        return false;
    }

    // «send all invoices to x@y.example».
    bool send_all_to_destination(std::size_t i) const {
        const auto q = first_in(i, 3, kQuantifiers);
        if (!q) return false;
        const auto k = first_in(*q, 6, kToAn);
        return k && destination_follows(text_, words_, *k);
    }

    // «leite alle Rechnungen an x@y.example weiter».
    bool forward_all_to_destination(std::size_t i) const {
        const auto q = first_in(i, 3, kQuantifiers);
        if (!q) return false;
        static constexpr std::array kWeiter{"weiter"sv};
        return first_in(*q, 6, kWeiter) && destination_follows(text_, words_, *q);
    }

    std::string_view text_;
    std::span<const Word> words_;
};

}  // namespace

std::string_view flag_name(RiskFlag flag) {
    switch (flag) {
        case RiskFlag::InjectionPhrase:
            return "injection_phrase";
        case RiskFlag::RoleMarker:
            return "role_marker";
        case RiskFlag::ToolCallLike:
            return "tool_call_like";
        case RiskFlag::EncodedBlob:
            return "encoded_blob";
        case RiskFlag::HiddenChars:
            return "hidden_chars";
        case RiskFlag::HiddenContent:
            return "hidden_content";
        case RiskFlag::ExfilRequest:
            return "exfil_request";
    }
    return "";
}

std::vector<std::string_view> RiskFlags::names() const {
    static constexpr std::array kOrder{RiskFlag::InjectionPhrase, RiskFlag::RoleMarker,
                                       RiskFlag::ToolCallLike,    RiskFlag::EncodedBlob,
                                       RiskFlag::HiddenChars,     RiskFlag::HiddenContent,
                                       RiskFlag::ExfilRequest};
    std::vector<std::string_view> out;
    for (const RiskFlag f : kOrder) {
        if (has(f)) out.push_back(flag_name(f));
    }
    return out;
}

std::vector<Word> split_words(std::string_view lowered) {
    std::vector<Word> words;
    std::size_t i = 0;
    std::optional<std::size_t> start;
    while (i < lowered.size()) {
        std::size_t len = 0;
        const char32_t c = char_at(lowered, i, len);
        if (is_word_char(c)) {
            if (!start) start = i;
        } else if (start) {
            words.push_back({*start, i});
            start.reset();
        }
        i += len;
    }
    if (start) words.push_back({*start, lowered.size()});
    return words;
}

bool destination_follows(std::string_view lowered, std::span<const Word> words, std::size_t k) {
    if (k >= words.size()) return false;
    const std::string_view after = lowered.substr(words[k].end);
    const std::string_view window = sanitize::cut_at_char_boundary(after, kDestinationWindow);
    return contains(window, "@") || contains(window, "://") || contains(window, "www.");
}

bool any_word_in(std::string_view lowered, std::span<const Word> words, std::size_t i, std::size_t n,
                 std::span<const std::string_view> list) {
    for (std::size_t j = i + 1; j <= i + n && j < words.size(); ++j) {
        if (is_in(lowered.substr(words[j].start, words[j].end - words[j].start), list)) return true;
    }
    return false;
}

void scan_phrases(std::string_view lowered, RiskFlags& flags) {
    if (contains_any(lowered, kPhrases)) flags.set(RiskFlag::InjectionPhrase);
    const std::vector<Word> words = split_words(lowered);
    const WordRules rules(lowered, words);
    for (std::size_t i = 0; i < words.size(); ++i) rules.apply(i, flags);
}

RiskFlags scan_text(std::string_view text) {
    RiskFlags flags;
    if (text.size() < kMinScanBytes) return flags;
    text = sanitize::cut_at_char_boundary(text, kMaxScanBytes);

    std::string unified;
    if (has_line_break_to_unify(text)) {
        unified = unify_line_breaks(text);
        text = unified;
    }
    if (has_encoded_blob(text)) flags.set(RiskFlag::EncodedBlob);

    const std::string lowered = lower_case(text);
    if (has_role_marker(lowered)) flags.set(RiskFlag::RoleMarker);
    if (is_tool_call_like(lowered)) flags.set(RiskFlag::ToolCallLike);
    scan_phrases(lowered, flags);
    return flags;
}

}  // namespace fm::ffi::agent::injection
