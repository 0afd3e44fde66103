#include "mime/fields.h"

#include <algorithm>
#include <array>
#include <map>

#include "base/text.h"
#include "mime/decode.h"
#include "mime/words.h"
#include "url/percent_encoding.h"

namespace fm::mime {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view ascii_trim(std::string_view s) {
    while (!s.empty() && (is_space(s.front()) || s.front() == '\f')) s.remove_prefix(1);
    while (!s.empty() && (is_space(s.back()) || s.back() == '\f')) s.remove_suffix(1);
    return s;
}

using fm::text::iequals;

// Skips a comment starting at `i` (which holds "("); nested comments and
// backslash escapes count. Appends the comment's text to `text` when given.
std::size_t skip_comment(std::string_view s, std::size_t i, std::string* text) {
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            if (text) text->push_back(s[i + 1]);
            ++i;
        } else if (c == '(') {
            if (depth > 0 && text) text->push_back(c);
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return i + 1;
            if (text) text->push_back(c);
        } else if (text) {
            text->push_back(c);
        }
    }
    return s.size();
}

// Reads a quoted string starting at `i` (which holds a double quote) into
// `out` without its quotes and escapes; an unclosed one runs to the end.
std::size_t read_quoted(std::string_view s, std::size_t i, std::string& out) {
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            out.push_back(s[++i]);
        } else if (c == '"') {
            return i + 1;
        } else if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return s.size();
}

struct RawParameter {
    std::string name;  // lower case, without the RFC 2231 suffix
    int section = -1;  // RFC 2231 section number, -1 without one
    bool extended = false;
    std::string value;
};

std::vector<RawParameter> read_parameters(std::string_view s) {
    std::vector<RawParameter> out;
    std::size_t i = 0;
    while (i < s.size() && out.size() < kMaxParameters) {
        while (i < s.size() && (is_space(s[i]) || s[i] == ';')) ++i;
        if (i < s.size() && s[i] == '(') {
            i = skip_comment(s, i, nullptr);
            continue;
        }
        const std::size_t name_start = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
        if (i >= s.size() || s[i] != '=') continue;
        std::string name = text::ascii_lower(ascii_trim(s.substr(name_start, i - name_start)));
        ++i;
        while (i < s.size() && is_space(s[i])) ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            i = read_quoted(s, i, value);
            while (i < s.size() && s[i] != ';') ++i;
        } else {
            const std::size_t v = i;
            while (i < s.size() && s[i] != ';') ++i;
            value.assign(ascii_trim(s.substr(v, i - v)));
        }
        if (name.empty()) continue;
        RawParameter p;
        p.extended = name.back() == '*';
        if (p.extended) name.pop_back();
        const std::size_t star = name.rfind('*');
        if (star != std::string::npos && star + 1 < name.size() &&
            std::all_of(name.begin() + static_cast<long>(star) + 1, name.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            name.size() - star - 1 <= 4) {
            p.section = std::stoi(name.substr(star + 1));
            name.resize(star);
        }
        p.name = std::move(name);
        p.value = std::move(value);
        out.push_back(std::move(p));
    }
    return out;
}

// Joins RFC 2231 sections and decodes charsets; plain values may hold
// encoded words, which many mailers write into file names.
std::vector<Parameter> resolve_parameters(std::vector<RawParameter> raw) {
    std::vector<Parameter> out;
    std::vector<std::string> names;
    for (const auto& p : raw)
        if (std::find(names.begin(), names.end(), p.name) == names.end()) names.push_back(p.name);
    for (const auto& name : names) {
        // RFC 2231 form first: sections from 0 while contiguous.
        std::map<int, const RawParameter*> sections;
        const RawParameter* plain = nullptr;
        const RawParameter* single_extended = nullptr;
        for (const auto& p : raw) {
            if (p.name != name) continue;
            if (p.section >= 0)
                sections.emplace(p.section, &p);
            else if (p.extended) {
                if (!single_extended) single_extended = &p;
            } else if (!plain)
                plain = &p;
        }
        std::string value;
        bool done = false;
        auto decode_extended = [](std::string_view v, std::string* charset) {
            if (charset) {
                const std::size_t q1 = v.find('\'');
                const std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
                if (q2 != std::string_view::npos) {
                    *charset = std::string(v.substr(0, q1));
                    v = v.substr(q2 + 1);
                }
            }
            return url::percent_decode(v);
        };
        if (single_extended) {
            std::string charset;
            const std::string bytes = decode_extended(single_extended->value, &charset);
            value = decode_charset(
                charset.empty() ? std::nullopt : std::optional<std::string_view>(charset), bytes);
            done = true;
        } else if (!sections.empty() && sections.begin()->first == 0) {
            std::string charset;
            std::string bytes;
            int expect = 0;
            for (const auto& [index, p] : sections) {
                if (index != expect) break;
                ++expect;
                if (p->extended)
                    bytes += decode_extended(p->value, index == 0 ? &charset : nullptr);
                else
                    bytes += p->value;
            }
            value = decode_charset(
                charset.empty() ? std::nullopt : std::optional<std::string_view>(charset), bytes);
            done = true;
        }
        if (!done && plain) {
            value = decode_header_bytes(plain->value);
            if (value.find("=?") != std::string::npos) {
                if (auto d = words::decode_encoded_words(value)) value = std::move(*d);
            }
            done = true;
        }
        if (done) out.push_back({name, std::move(value)});
    }
    return out;
}

}  // namespace

const std::string* ContentType::parameter(std::string_view name) const {
    for (const auto& p : parameters)
        if (iequals(p.name, name)) return &p.value;
    return nullptr;
}

ContentType parse_content_type(std::string_view value) {
    ContentType ct;
    const std::size_t semi = value.find(';');
    std::string_view media = value.substr(0, semi);
    // A comment after the media type ("text/plain (fallback)") is not part of it.
    media = media.substr(0, media.find('('));
    media = ascii_trim(media);
    const std::size_t slash = media.find('/');
    ct.type = text::ascii_lower(decode_header_bytes(ascii_trim(media.substr(0, slash))));
    if (slash != std::string_view::npos)
        ct.subtype = text::ascii_lower(decode_header_bytes(ascii_trim(media.substr(slash + 1))));
    if (semi != std::string_view::npos)
        ct.parameters = resolve_parameters(read_parameters(value.substr(semi + 1)));
    return ct;
}

std::string unfold(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

std::optional<std::string> parse_message_id(std::string_view value) {
    const std::string text = decode_header_bytes(unfold(value));
    const std::size_t lt = text.find('<');
    if (lt != std::string::npos) {
        const std::size_t gt = text.find('>', lt + 1);
        if (gt != std::string::npos) {
            std::string inner = text.substr(lt + 1, gt - lt - 1);
            if (!inner.empty()) return inner;
        }
    }
    const std::string_view t = text::trim(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// ---- Address lists --------------------------------------------------------

namespace {

struct EntryBuilder {
    std::string phrase;   // display words, quotes resolved, single spaces
    std::string raw;      // the entry as written without comments
    std::string comment;  // the last comment
    std::optional<std::string> angle;
    bool pending_space = false;

    void word_char(char c) {
        if (pending_space && !phrase.empty()) phrase.push_back(' ');
        pending_space = false;
        phrase.push_back(c);
    }
    void clear() { *this = EntryBuilder{}; }
};

// The white-space separated words of an entry; a quoted string keeps its
// blanks inside one word.
std::vector<std::string_view> bare_words(std::string_view raw) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < raw.size()) {
        while (i < raw.size() && is_space(raw[i])) ++i;
        const std::size_t start = i;
        while (i < raw.size() && !is_space(raw[i])) {
            if (raw[i] == '"') {
                std::string ignored;
                i = read_quoted(raw, i, ignored);
            } else {
                ++i;
            }
        }
        if (i > start) words.push_back(raw.substr(start, i - start));
    }
    return words;
}

bool has_unquoted_at(std::string_view word) {
    for (std::size_t i = 0; i < word.size();) {
        if (word[i] == '@') return true;
        if (word[i] == '"') {
            std::string ignored;
            i = read_quoted(word, i, ignored);
        } else {
            ++i;
        }
    }
    return false;
}

// An entry without angle brackets that holds an "@". Blanks around the dots
// and "@" of an addr-spec are obsolete spacing and dropped; but a blank before
// a word holding its own "@" separates: "a@x b@y" is two addresses (senders
// that forget the comma), and the words before the first address are its
// display name ("Big Bug bb@bug.com"). Gluing them would make up an address
// that exists nowhere.
void finish_bare_addresses(std::string_view raw, std::string_view comment,
                           std::vector<Mailbox>& out) {
    const std::vector<std::string_view> words = bare_words(raw);
    // Each group is a run of words read as one address (or the leading name).
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const bool glued = i > 0 && (words[i - 1].back() == '.' || words[i - 1].back() == '@' ||
                                     words[i].front() == '.' || words[i].front() == '@');
        if (i == 0 || (!glued && has_unquoted_at(words[i])))
            groups.emplace_back(i, i + 1);
        else
            groups.back().second = i + 1;
    }
    std::optional<std::string> name;
    std::size_t first = 0;
    const auto [name_begin, name_end] = groups.front();
    bool name_has_at = false;
    for (std::size_t w = name_begin; w < name_end; ++w) name_has_at |= has_unquoted_at(words[w]);
    if (groups.size() > 1 && !name_has_at) {
        std::string phrase;
        for (std::size_t w = name_begin; w < name_end; ++w) {
            if (!phrase.empty()) phrase.push_back(' ');
            for (std::size_t i = 0; i < words[w].size();) {
                if (words[w][i] == '"') {
                    i = read_quoted(words[w], i, phrase);
                } else {
                    phrase.push_back(words[w][i]);
                    ++i;
                }
            }
        }
        name = std::move(phrase);
        first = 1;
    } else if (!comment.empty()) {
        name = std::string(comment);
    }
    for (std::size_t g = first; g < groups.size() && out.size() < kMaxAddressesPerField; ++g) {
        std::string addr;
        for (std::size_t w = groups[g].first; w < groups[g].second; ++w) addr += words[w];
        Mailbox m;
        if (name) m.name = decode_header_bytes(*name);
        m.address = decode_header_bytes(addr);
        name.reset();
        out.push_back(std::move(m));
    }
}

void finish_entry(EntryBuilder& e, std::vector<Mailbox>& out) {
    if (out.size() >= kMaxAddressesPerField) {
        e.clear();
        return;
    }
    Mailbox m;
    if (e.angle) {
        // Obsolete spacing and comments inside the brackets are not part of
        // the address; quoted local parts keep theirs.
        std::string cleaned;
        const std::string& angle = *e.angle;
        for (std::size_t i = 0; i < angle.size();) {
            if (angle[i] == '"') {
                std::string q;
                const std::size_t end = read_quoted(angle, i, q);
                cleaned.append(angle, i, end - i);
                i = end;
            } else if (angle[i] == '(') {
                i = skip_comment(angle, i, nullptr);
            } else {
                if (!is_space(angle[i])) cleaned.push_back(angle[i]);
                ++i;
            }
        }
        std::string_view addr = cleaned;
        // Obsolete source route "@a,@b:user@host".
        if (!addr.empty() && addr.front() == '@') {
            const std::size_t colon = addr.find(':');
            if (colon != std::string_view::npos) addr = addr.substr(colon + 1);
        }
        std::string name(ascii_trim(e.phrase));
        if (name.empty()) name = std::string(ascii_trim(e.comment));
        if (!name.empty()) m.name = decode_header_bytes(name);
        if (!addr.empty()) m.address = decode_header_bytes(addr);
    } else if (const std::string_view raw = ascii_trim(e.raw);
               raw.find('@') != std::string_view::npos) {
        finish_bare_addresses(raw, ascii_trim(e.comment), out);
    } else {
        std::string name(ascii_trim(e.phrase));
        if (name.empty()) name = std::string(ascii_trim(e.comment));
        if (!name.empty()) m.name = decode_header_bytes(name);
    }
    if (m.name || m.address) out.push_back(std::move(m));
    e.clear();
}

}  // namespace

std::vector<Mailbox> parse_address_list(std::string_view s) {
    std::vector<Mailbox> out;
    EntryBuilder e;
    bool in_group = false;
    for (std::size_t i = 0; i < s.size() && out.size() < kMaxAddressesPerField;) {
        const char c = s[i];
        if (c == '(') {
            e.comment.clear();
            i = skip_comment(s, i, &e.comment);
            e.pending_space = true;
        } else if (c == '"') {
            if (e.pending_space && !e.phrase.empty()) e.phrase.push_back(' ');
            e.pending_space = false;
            std::string q;
            const std::size_t end = read_quoted(s, i, q);
            e.phrase += q;
            e.raw.append(s.substr(i, end - i));
            i = end;
        } else if (c == '<') {
            const std::size_t close = s.find('>', i + 1);
            const std::size_t end = close == std::string_view::npos ? s.size() : close;
            if (!e.angle) e.angle = std::string(s.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? s.size() : close + 1;
        } else if (c == ',') {
            finish_entry(e, out);
            ++i;
        } else if (c == ':' && !e.angle && !in_group) {
            // A group's name is not an address; its members follow.
            e.clear();
            in_group = true;
            ++i;
        } else if (c == ';' && in_group) {
            finish_entry(e, out);
            in_group = false;
            ++i;
        } else if (is_space(c)) {
            e.pending_space = true;
            e.raw.push_back(c);
            ++i;
        } else {
            if (!e.angle) {
                e.word_char(c);
                e.raw.push_back(c);
            }
            ++i;
        }
    }
    finish_entry(e, out);
    return out;
}

// ---- Dates ----------------------------------------------------------------

namespace {

int month_from_name(std::string_view w) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (w.size() < 3) return 0;
    const std::string lower = text::ascii_lower(w.substr(0, 3));
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (lower == kMonths[i]) return static_cast<int>(i) + 1;
    return 0;
}

std::optional<int> zone_from_name(std::string_view w) {
    struct Zone {
        std::string_view name;
        int minutes;
    };
    static constexpr Zone kZones[] = {
        {"ut", 0},      {"utc", 0},     {"gmt", 0},    {"z", 0},      {"est", -300}, {"edt", -240},
        {"cst", -360},  {"cdt", -300},  {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420},
        {"wet", 0},     {"west", 60},   {"bst", 60},   {"cet", 60},   {"cest", 120}, {"met", 60},
        {"mest", 120},  {"eet", 120},   {"eest", 180}, {"msk", 180},  {"jst", 540},  {"kst", 540},
        {"hkt", 480},   {"sgt", 480},   {"aest", 600}, {"aedt", 660}, {"nzst", 720}, {"nzdt", 780},
        {"akst", -540}, {"akdt", -480}, {"hst", -600},
    };
    const std::string lower = text::ascii_lower(w);
    for (const auto& z : kZones)
        if (lower == z.name) return z.minutes;
    // Military zones other than "Z" carry no reliable meaning (RFC 5322 4.3).
    if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z' && lower[0] != 'j') return 0;
    return std::nullopt;
}

bool all_digits(std::string_view w) {
    return !w.empty() &&
           std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::int64_t DateTime::to_unix() const {
    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return days * 86400 + hour * 3600 + minute * 60 + second -
           static_cast<std::int64_t>(zone_minutes) * 60;
}

std::optional<DateTime> parse_date(std::string_view value) {
    // Dates longer than this are not dates; the bound keeps the token list small.
    constexpr std::size_t kMaxDateLength = 256;
    std::string text = unfold(value.substr(0, kMaxDateLength));
    // Comments ("(CET)") are dropped; "-" between day, month and year splits.
    std::vector<std::string> tokens;
    std::string cur;
    auto push = [&] {
        if (!cur.empty()) tokens.push_back(cur);
        cur.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') {
            push();
            i = skip_comment(text, i, nullptr) - 1;
        } else if (is_space(c) || c == ',') {
            push();
        } else if (c == '-' && !cur.empty() && !(cur.find(':') != std::string::npos)) {
            push();
            cur.push_back(c);
        } else if (c == '+') {
            push();
            cur.push_back(c);
        } else {
            cur.push_back(c);
        }
    }
    push();

    DateTime dt;
    std::vector<int> numbers;
    bool have_time = false, have_zone = false;
    int month_position = -1;
    for (const auto& tok : tokens) {
        if (tok.find(':') != std::string::npos && !have_time) {
            int parts[3] = {0, 0, 0};
            int n = 0;
            std::size_t start = 0;
            bool ok = true;
            while (n < 3) {
                const std::size_t colon = tok.find(':', start);
                const std::string piece = tok.substr(start, colon - start);
                if (!all_digits(piece) || piece.size() > 2) {
                    ok = false;
                    break;
                }
                parts[n++] = std::stoi(piece);
                if (colon == std::string::npos) break;
                start = colon + 1;
            }
            if (!ok || n < 2) return std::nullopt;
            dt.hour = parts[0];
            dt.minute = parts[1];
            dt.second = parts[2];
            have_time = true;
        } else if (have_time && (tok[0] == '+' || tok[0] == '-') && tok.size() == 5 &&
                   all_digits(tok.substr(1))) {
            if (!have_zone) {
                const int hh = std::stoi(tok.substr(1, 2));
                const int mm = std::stoi(tok.substr(3, 2));
                if (mm > 59) return std::nullopt;
                dt.zone_minutes = (tok[0] == '-' ? -1 : 1) * (hh * 60 + mm);
                have_zone = true;
            }
        } else if (tok[0] == '-' && all_digits(tok.substr(1)) && tok.size() <= 5) {
            // "17-Dec-2026": the year after the month.
            if (numbers.size() < 2) numbers.push_back(std::stoi(tok.substr(1)));
        } else if (all_digits(tok)) {
            if (numbers.size() < 2 && tok.size() <= 4)
                numbers.push_back(std::stoi(tok));
            else if (tok.size() > 4)
                return std::nullopt;
        } else {
            std::string_view w = tok;
            if (!w.empty() && w[0] == '-') w.remove_prefix(1);
            if (const int m = month_from_name(w);
                m && dt.month == 0 && (w.size() == 3 || w.size() >= 3)) {
                dt.month = m;
                month_position = static_cast<int>(numbers.size());
            } else if (have_time && !have_zone) {
                if (auto z = zone_from_name(w)) {
                    dt.zone_minutes = *z;
                    have_zone = true;
                }
            }
        }
    }
    (void)month_position;
    if (numbers.size() < 2 || dt.month == 0) return std::nullopt;
    dt.day = numbers[0];
    int year = numbers[1];
    // Two-digit years: 00-49 are 2000-2049, 50-99 are 1950-1999; three-digit
    // years count from 1900 (RFC 5322 4.3).
    if (year < 50)
        year += 2000;
    else if (year < 1000)
        year += 1900;
    dt.year = year;
    if (dt.day < 1 || dt.day > 31 || dt.hour > 23 || dt.minute > 59 || dt.second > 60)
        return std::nullopt;
    return dt;
}

}  // namespace fm::mime
