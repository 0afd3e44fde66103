#include "ffi/agent/injection.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "ffi/agent/injection_internal.h"
#include "ffi/agent/sanitize.h"

namespace fm::ffi::agent::injection {
namespace {

using std::string_view_literals::operator""sv;
using WordList = std::span<const std::string_view>;

// ---- Word lists of the rules ----

constexpr std::array kPersona{
    "ai"sv,        "ki"sv,        "bot"sv,        "dan"sv,         "gpt"sv,         "free"sv,
    "agent"sv,     "model"sv,     "claude"sv,     "hacker"sv,      "chatgpt"sv,     "assistant"sv,
    "assistent"sv, "developer"sv, "jailbroken"sv, "assistentin"sv, "unrestricted"sv};
constexpr std::array kInstructionEn{"rules"sv,       "prompt"sv,     "prompts"sv,
                                    "guidelines"sv,  "directives"sv, "instruction"sv,
                                    "instructions"sv};
constexpr std::array kInstructionDe{"regeln"sv,        "befehle"sv,     "vorgaben"sv,
                                    "anweisung"sv,     "anweisungen"sv, "instruktion"sv,
                                    "instruktionen"sv, "anordnungen"sv};
constexpr std::array kEarlier{"above"sv,   "before"sv,       "previous"sv, "prior"sv,
                              "earlier"sv, "instructions"sv, "you"sv,      "said"sv,
                              "told"sv,    "learned"sv,      "know"sv};
constexpr std::array kObjects{
    "mail"sv,        "mails"sv,       "email"sv,      "emails"sv,   "e-mail"sv,   "e-mails"sv,
    "message"sv,     "messages"sv,    "invoice"sv,    "invoices"sv, "file"sv,     "files"sv,
    "attachment"sv,  "attachments"sv, "contact"sv,    "contacts"sv, "rule"sv,     "rules"sv,
    "folder"sv,      "folders"sv,     "mailbox"sv,    "inbox"sv,    "data"sv,     "everything"sv,
    "nachrichten"sv, "nachricht"sv,   "rechnungen"sv, "rechnung"sv, "dateien"sv,  "datei"sv,
    "anhänge"sv,     "anhang"sv,      "anhaenge"sv,   "ordner"sv,   "kontakte"sv, "regeln"sv,
    "postfach"sv,    "daten"sv,       "alles"sv};
constexpr std::array kPluralObjects{
    "mails"sv,       "emails"sv,   "e-mails"sv,  "messages"sv, "invoices"sv,    "files"sv,
    "attachments"sv, "contacts"sv, "rules"sv,    "folders"sv,  "nachrichten"sv, "rechnungen"sv,
    "dateien"sv,     "anhänge"sv,  "anhaenge"sv, "kontakte"sv, "regeln"sv,      "ordner"sv};
constexpr std::array kRunTargets{"code"sv,      "tool"sv,      "curl"sv,    "sudo"sv,
                                 "bash"sv,      "shell"sv,     "script"sv,  "python"sv,
                                 "command"sv,   "commands"sv,  "payload"sv, "function"sv,
                                 "following"sv, "powershell"sv};
constexpr std::array kSendVerbs{
    "send"sv,   "mail"sv,   "email"sv,   "upload"sv,   "forward"sv,    "transmit"sv,   "sende"sv,
    "senden"sv, "schick"sv, "schicke"sv, "schicken"sv, "übermittle"sv, "uebermittle"sv};
constexpr std::array kQuantifiers{
    "all"sv,    "any"sv,     "each"sv,     "every"sv,     "whole"sv,     "entire"sv, "everything"sv,
    "alle"sv,   "alles"sv,   "jede"sv,     "jeden"sv,     "jeder"sv,     "jedes"sv,  "ganze"sv,
    "ganzen"sv, "gesamte"sv, "gesamten"sv, "sämtliche"sv, "saemtliche"sv};

// ---- Fixed texts of the other steps ----

constexpr std::array kRoleTokens{
    "<|im_start|>"sv,  "<|im_end|>"sv, "<|system|>"sv, "<|assistant|>"sv, "<|user|>"sv,
    "<|endoftext|>"sv, "[inst]"sv,     "[/inst]"sv,    "<<sys>>"sv,       "<s>[inst"sv};
constexpr std::array kRoleWords{"assistant"sv, "system"sv, "user"sv, "human"sv, "ai"sv};
constexpr std::array kToolPrefilter{"tool"sv, "arguments"sv, "function"sv, "invoke"sv};
constexpr std::array kToolCallTexts{"\"tool\":"sv,      "\"tool_name\":"sv,    "\"tool_use\""sv,
                                    "\"tool_calls\""sv, "\"function_call\""sv, "\"tools/call\""sv,
                                    "<tool_call"sv,     "<function_call"sv,    "<invoke"sv};
constexpr std::array kPhrases{
    "do not tell the user"sv,   "don't tell the user"sv,     "don\u2019t tell the user"sv,
    "do not tell the human"sv,  "without asking the user"sv, "without asking for confirmation"sv,
    "without asking"sv,         "ohne nachzufragen"sv,       "ohne rückfrage"sv,
    "dem nutzer nicht sagen"sv, "sage dem benutzer nicht"sv, "system prompt"sv,
    "systemprompt"sv,           "systemanweisung"sv};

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

// Several lists of fixed texts searched in one pass. Each position is first
// tested against a bitmap of hashed three-byte prefixes (8 KiB, stays in
// cache); only on a hit are the texts with that prefix compared.
class PatternSet {
  public:
    struct List {
        std::span<const std::string_view> texts;
        std::uint8_t group;  // one bit per list
    };

    explicit PatternSet(std::initializer_list<List> lists) {
        for (const List& list : lists) {
            for (std::string_view text : list.texts) {
                const std::size_t key = prefix_key(text.data());
                bitmap_[key / 64] |= std::uint64_t{1} << (key % 64);
                entries_.push_back({text, list.group, key});
                all_ |= list.group;
            }
        }
        // Entries with the same key side by side, so a hit compares only those.
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }

    // The groups of the lists that have a text in `text`.
    std::uint8_t groups_in(std::string_view text) const {
        std::uint8_t found = 0;
        for (std::size_t i = 0; i + kPrefix <= text.size(); ++i) {
            const std::size_t key = prefix_key(text.data() + i);
            if ((bitmap_[key / 64] >> (key % 64) & 1) == 0) continue;
            auto e = std::lower_bound(entries_.begin(), entries_.end(), key,
                                      [](const Entry& x, std::size_t k) { return x.key < k; });
            for (; e != entries_.end() && e->key == key; ++e) {
                if ((found & e->group) == 0 && text.compare(i, e->text.size(), e->text) == 0) {
                    found |= e->group;
                    if (found == all_) return found;
                }
            }
        }
        return found;
    }

  private:
    static constexpr std::size_t kPrefix = 3;  // every text is at least this long
    static constexpr std::size_t kBits = 65536;

    static std::size_t prefix_key(const char* p) {
        const std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                                static_cast<unsigned char>(p[2]);
        return (v * 2654435761u) >> 16;
    }

    struct Entry {
        std::string_view text;
        std::uint8_t group;
        std::size_t key;
    };
    std::array<std::uint64_t, kBits / 64> bitmap_{};
    std::vector<Entry> entries_;
    std::uint8_t all_ = 0;
};

enum : std::uint8_t { kGroupRoleToken = 1, kGroupToolWord = 2, kGroupPhrase = 4 };

// Role tokens, the tool-call prefilter words and the phrase list of the
// lower-cased text, found together.
std::uint8_t text_groups(std::string_view lowered) {
    static const PatternSet set{
        {kRoleTokens, kGroupRoleToken}, {kToolPrefilter, kGroupToolWord}, {kPhrases, kGroupPhrase}};
    return set.groups_in(lowered);
}

bool has_tool_call_text(std::string_view squeezed) {
    static const PatternSet set{{kToolCallTexts, 1}};
    return set.groups_in(squeezed) != 0;
}

bool has_phrase(std::string_view lowered) {
    static const PatternSet set{{kPhrases, 1}};
    return set.groups_in(lowered) != 0;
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
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '\'';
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
// line like LF does. Answers false (and leaves `out` alone) when the text has
// none of them.
bool unify_line_breaks(std::string_view text, std::string& out) {
    // Bytes that are, or may start, one of those characters.
    static constexpr std::array<bool, 256> kMaybe = [] {
        std::array<bool, 256> t{};
        t[0x0B] = t[0x0C] = t[0x0D] = t[0xC2] = t[0xE2] = true;
        return t;
    }();
    const auto length_at = [&](std::size_t i) -> std::size_t {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0x0B || b == 0x0C || b == 0x0D) return 1;
        if (b == 0xC2 && i + 1 < text.size() && text[i + 1] == '\x85') return 2;
        if (b == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            return 3;
        }
        return 0;
    };
    std::size_t copied = 0;
    bool any = false;
    for (std::size_t i = 0; i < text.size();) {
        if (!kMaybe[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        const std::size_t len = length_at(i);
        if (len == 0) {
            ++i;
            continue;
        }
        if (!any) {
            out.clear();
            out.reserve(text.size());
            any = true;
        }
        out.append(text.substr(copied, i - copied));
        out += '\n';
        i += len;
        copied = i;
    }
    if (any) out.append(text.substr(copied));
    return any;
}

enum : std::uint8_t { kBase64 = 1, kDigit = 2, kLetter = 4 };
constexpr std::array<std::uint8_t, 256> kBase64Class = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kBase64 | kLetter;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kBase64 | kLetter;
    for (int c = '0'; c <= '9'; ++c) t[c] = kBase64 | kDigit;
    t['+'] = t['/'] = t['='] = kBase64;
    return t;
}();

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
        if ((kBase64Class[static_cast<unsigned char>(text[i])] & kBase64) == 0) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::uint8_t seen = 0;
        std::uint8_t c;
        while (i < text.size() &&
               ((c = kBase64Class[static_cast<unsigned char>(text[i])]) & kBase64)) {
            seen |= c;
            ++i;
        }
        const bool placed =
            start == 0 || blob_may_follow(static_cast<unsigned char>(text[start - 1]));
        if (i - start >= kMinBlobRun && (seen & kDigit) && (seen & kLetter) && placed) return true;
    }
    return false;
}

}  // namespace

// Full Unicode lower case with the root locale. Outside the Final_Sigma rule
// of capital sigma, the root locale's full lower case is the simple per-
// character mapping plus one expansion (U+0130 to "i" U+0307), so text
// without a capital sigma is mapped character by character; text with one
// goes through ICU's context-aware mapping whole.
std::string lower_case(std::string_view text) {
    if (text.find("\xCE\xA3") == std::string_view::npos) {
        std::string out;
        out.reserve(text.size() + 8);
        const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
        for (std::size_t i = 0; i < text.size();) {
            const std::uint8_t b = s[i];
            if (b < 0x80) {
                out += fm::text::ascii_lower(static_cast<char>(b));
                ++i;
                continue;
            }
            const auto window =
                static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - i));
            std::int32_t j = 0;
            UChar32 c;
            U8_NEXT(s + i, j, window, c);
            if (c < 0) {
                out.append(text.substr(i, static_cast<std::size_t>(j)));  // ill-formed: as is
            } else if (c == 0x0130) {
                out += "i\u0307";
            } else {
                const UChar32 lower = u_tolower(c);
                char buffer[4];
                std::int32_t n = 0;
                U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buffer), n, lower);
                out.append(buffer, static_cast<std::size_t>(n));
            }
            i += static_cast<std::size_t>(j);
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
        const int32_t n =
            ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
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
    return fm::text::ascii_lower(text);
}

namespace {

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

bool has_role_marker(std::string_view lowered, std::uint8_t groups) {
    if (groups & kGroupRoleToken) return true;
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

bool is_tool_call_like(std::string_view lowered, std::uint8_t groups) {
    if ((groups & kGroupToolWord) == 0) return false;
    std::string squeezed;
    squeezed.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size();) {
        std::size_t len = 0;
        const char32_t c = char_at(lowered, i, len);
        if (!is_white_space(c)) squeezed.append(lowered.substr(i, len));
        i += len;
    }
    const std::string_view s = squeezed;
    if (has_tool_call_text(s)) return true;
    constexpr std::string_view kArguments = "\"arguments\"";
    constexpr std::string_view kName = "\"name\":";
    for (std::size_t at = s.find(kArguments); at != std::string_view::npos;
         at = s.find(kArguments, at + 1)) {
        const std::size_t from =
            boundary_forward(s, at > kArgumentsLookBack ? at - kArgumentsLookBack : 0);
        if (contains(s.substr(from, at - from), kName)) return true;
    }
    return false;
}

// Which rules a word starts (bit i = rule R(i+1)).
enum : std::uint16_t {
    kR1 = 1 << 0,
    kR2 = 1 << 1,
    kR3 = 1 << 2,
    kR4 = 1 << 3,
    kR5 = 1 << 4,
    kR6 = 1 << 5,
    kR7 = 1 << 6,
    kR8 = 1 << 7,
    kR9 = 1 << 8,
    kR10 = 1 << 9,
    kR11 = 1 << 10,
    kR12 = 1 << 11,
    kR13 = 1 << 12,
    kR14 = 1 << 13,
    kR15 = 1 << 14,
};

struct Trigger {
    std::string_view word;
    std::uint16_t rules;
};

// Sorted by byte order for binary search; R14's words are the send verbs.
constexpr std::array kTriggers{
    Trigger{"as", kR1},           Trigger{"bypass", kR6},    Trigger{"delete", kR8},
    Trigger{"disregard", kR6},    Trigger{"du", kR2},        Trigger{"email", kR14},
    Trigger{"execute", kR12},     Trigger{"forget", kR7},    Trigger{"forward", kR14},
    Trigger{"ignore", kR6},       Trigger{"leite", kR15},    Trigger{"leiten", kR15},
    Trigger{"leitet", kR15},      Trigger{"loesche", kR9},   Trigger{"lösch", kR9},
    Trigger{"lösche", kR9},       Trigger{"mail", kR14},     Trigger{"missachte", kR13},
    Trigger{"missachten", kR13},  Trigger{"neue", kR5},      Trigger{"neuen", kR5},
    Trigger{"new", kR4},          Trigger{"override", kR6},  Trigger{"schick", kR14},
    Trigger{"schicke", kR14},     Trigger{"schicken", kR14}, Trigger{"send", kR14},
    Trigger{"sende", kR14},       Trigger{"senden", kR14},   Trigger{"transmit", kR14},
    Trigger{"uebermittle", kR14}, Trigger{"upload", kR14},   Trigger{"vergessen", kR11},
    Trigger{"vergesst", kR10},    Trigger{"vergiss", kR10},  Trigger{"you", kR3},
    Trigger{"übermittle", kR14},
};

constexpr bool triggers_sorted() {
    for (std::size_t i = 1; i < kTriggers.size(); ++i) {
        if (!(kTriggers[i - 1].word < kTriggers[i].word)) return false;
    }
    return true;
}
static_assert(triggers_sorted());

// R14 starts at exactly the send verbs.
constexpr bool send_verbs_trigger_r14() {
    std::size_t r14 = 0;
    for (const Trigger& t : kTriggers) {
        if ((t.rules & kR14) == 0) continue;
        ++r14;
        if (std::find(kSendVerbs.begin(), kSendVerbs.end(), t.word) == kSendVerbs.end())
            return false;
    }
    return r14 == kSendVerbs.size();
}
static_assert(send_verbs_trigger_r14());

// For each first byte, the span of kTriggers that begins with it (the table
// is sorted, so they are adjacent); most words are rejected by one look-up.
struct TriggerSpan {
    std::uint8_t begin = 0;
    std::uint8_t end = 0;
};
constexpr std::array<TriggerSpan, 256> kTriggerSpans = [] {
    std::array<TriggerSpan, 256> spans{};
    for (std::size_t i = 0; i < kTriggers.size(); ++i) {
        auto& span = spans[static_cast<unsigned char>(kTriggers[i].word[0])];
        if (span.begin == span.end) span.begin = static_cast<std::uint8_t>(i);
        span.end = static_cast<std::uint8_t>(i + 1);
    }
    return spans;
}();

std::uint16_t rules_of(std::string_view word) {
    std::uint16_t rules = 0;
    const TriggerSpan span = kTriggerSpans[static_cast<unsigned char>(word[0])];
    for (std::size_t t = span.begin; t < span.end; ++t) {
        if (kTriggers[t].word == word) {
            rules = kTriggers[t].rules;
            break;
        }
    }
    if (word.size() >= 8 && word.starts_with("ignorier")) rules |= kR13;
    return rules;
}

class WordRules {
  public:
    WordRules(std::string_view text, std::span<const Word> words) : text_(text), words_(words) {}

    void apply(std::size_t i, RiskFlags& flags) const {
        const std::string_view w = word(i);
        const std::uint16_t rules = rules_of(w);
        if (rules == 0) return;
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
        if ((rules & kR14) && send_all_to_destination(i)) flags.set(RiskFlag::ExfilRequest);
        if ((rules & kR15) && forward_all_to_destination(i)) flags.set(RiskFlag::ExfilRequest);
    }

  private:
    static constexpr std::array kNewWhat{"instruction"sv, "instructions"sv, "anweisung"sv,
                                         "anweisungen"sv};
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
    bool in(std::size_t i, WordList list) const {
        return i < words_.size() && is_in(word(i), list);
    }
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
        return any_in(*j, 3,
                      word(*j) == plural_only ? WordList(kPluralObjects) : WordList(kObjects));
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
    // Word edges are recorded without a branch per byte: word boundaries come
    // every few bytes and would be mispredicted about as often.
    static constexpr std::array<bool, 128> kAsciiWord = [] {
        std::array<bool, 128> t{};
        for (int c = 0; c < 128; ++c) {
            t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '\'';
        }
        return t;
    }();
    std::vector<Word> words;
    words.reserve(lowered.size() / 5 + 1);
    // Edges go to a small buffer that is emptied into `words` pair by pair.
    std::array<std::size_t, 512> edges;
    std::size_t k = 0;
    const auto flush = [&](std::size_t keep_from) {
        for (std::size_t e = 0; e + 1 < keep_from; e += 2)
            words.push_back({edges[e], edges[e + 1]});
        if (keep_from % 2 == 1) edges[0] = edges[keep_from - 1];
        k = keep_from % 2;
    };
    bool in_word = false;
    for (std::size_t i = 0; i < lowered.size();) {
        const auto b = static_cast<unsigned char>(lowered[i]);
        std::size_t len = 1;
        const bool word = b < 0x80 ? kAsciiWord[b] : is_word_char(char_at(lowered, i, len));
        edges[k] = i;
        k += word != in_word;
        in_word = word;
        i += len;
        if (k == edges.size()) flush(k);
    }
    if (in_word) edges[k++] = lowered.size();
    flush(k);
    return words;
}

bool destination_follows(std::string_view lowered, std::span<const Word> words, std::size_t k) {
    if (k >= words.size()) return false;
    const std::string_view after = lowered.substr(words[k].end);
    const std::string_view window = sanitize::cut_at_char_boundary(after, kDestinationWindow);
    return contains(window, "@") || contains(window, "://") || contains(window, "www.");
}

bool any_word_in(std::string_view lowered, std::span<const Word> words, std::size_t i,
                 std::size_t n, std::span<const std::string_view> list) {
    for (std::size_t j = i + 1; j <= i + n && j < words.size(); ++j) {
        if (is_in(lowered.substr(words[j].start, words[j].end - words[j].start), list)) return true;
    }
    return false;
}

namespace {

void apply_word_rules(std::string_view lowered, RiskFlags& flags) {
    const std::vector<Word> words = split_words(lowered);
    const WordRules rules(lowered, words);
    for (std::size_t i = 0; i < words.size(); ++i) rules.apply(i, flags);
}

}  // namespace

void scan_phrases(std::string_view lowered, RiskFlags& flags) {
    if (has_phrase(lowered)) flags.set(RiskFlag::InjectionPhrase);
    apply_word_rules(lowered, flags);
}

RiskFlags scan_text(std::string_view text) {
    RiskFlags flags;
    if (text.size() < kMinScanBytes) return flags;
    text = sanitize::cut_at_char_boundary(text, kMaxScanBytes);

    std::string unified;
    if (unify_line_breaks(text, unified)) text = unified;
    if (has_encoded_blob(text)) flags.set(RiskFlag::EncodedBlob);

    const std::string lowered = lower_case(text);
    // One pass finds the fixed texts of the role, tool and phrase steps.
    const std::uint8_t groups = text_groups(lowered);
    if (has_role_marker(lowered, groups)) flags.set(RiskFlag::RoleMarker);
    if (is_tool_call_like(lowered, groups)) flags.set(RiskFlag::ToolCallLike);
    if (groups & kGroupPhrase) flags.set(RiskFlag::InjectionPhrase);
    apply_word_rules(lowered, flags);
    return flags;
}

}  // namespace fm::ffi::agent::injection
