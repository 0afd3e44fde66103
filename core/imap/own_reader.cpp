// The own readers: the fast path for flat untagged responses, the response
// code reader, and the fallback chain for frames the general parser rejects.
#include <algorithm>

#include "imap/reader.h"
#include "imap/text_internal.h"
#include "imap/utf7.h"

namespace fm::imap::wire::own {
namespace {

bool is_keyword_end(std::string_view frame, std::size_t i) {
    return i >= frame.size() || frame[i] == ' ' || frame[i] == '\r' || frame[i] == '\n';
}

bool is_fallback_atom_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view strip_one_lf_then_cr(std::string_view s) {
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

std::string_view skip_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    return s;
}

std::vector<std::string> lossy_words(std::string_view text) {
    std::vector<std::string> out;
    for (auto w : split_words(text)) out.push_back(to_text_lossy(w));
    return out;
}

// Keyword of the fast path at frame offset 2, matched without regard to case
// and followed by a keyword-end octet.
bool fast_keyword(std::string_view frame, std::string_view kw) {
    return frame.size() >= 2 + kw.size() && iequals(frame.substr(2, kw.size()), kw) &&
           is_keyword_end(frame, 2 + kw.size());
}

Response untagged(Untagged u) {
    return Response(std::in_place_type<Untagged>, std::move(u));
}

Namespace read_namespace(std::string_view args) {
    for (int k = 0; k < 4 && !args.empty() && (args.back() == '\r' || args.back() == '\n'); ++k)
        args.remove_suffix(1);
    std::string text = to_text_lossy(args);
    std::string_view s = skip_space(text);
    Namespace none;
    if (s.empty() || s.front() != '(') return none;
    s = skip_space(s.substr(1));
    if (s.empty() || s.front() != '(') return none;
    s = skip_space(s.substr(1));
    auto prefix = read_quoted(s);
    if (!prefix) return none;
    s = skip_space(prefix->second);
    Namespace ns;
    if (s.starts_with("NIL") || s.starts_with("nil")) {
        ns.prefix = std::move(prefix->first);
        return ns;
    }
    auto delim = read_quoted(s);
    if (!delim) return none;
    ns.prefix = std::move(prefix->first);
    if (!delim->first.empty()) ns.delimiter = delim->first.front();
    return ns;
}

std::optional<Search> read_search(std::string_view args) {
    if (!is_valid_utf8(args)) return std::nullopt;
    args = trim_ascii_space(args);
    Search search;
    std::string_view ids = args;
    std::size_t paren = args.find('(');
    if (paren != std::string_view::npos) {
        ids = args.substr(0, paren);
        std::string_view group = args.substr(paren + 1);
        while (!group.empty() && group.front() == '(') group.remove_prefix(1);
        while (!group.empty() && group.back() == ')') group.remove_suffix(1);
        auto words = split_words(trim_ascii_space(group));
        std::uint64_t modseq = 0;
        if (words.size() < 2 || !iequals(words[0], "MODSEQ") || !parse_u64(words[1], modseq))
            return std::nullopt;
        search.modseq = modseq;
    }
    NumberTokens tokens(ids);
    std::uint32_t n;
    while (tokens.next(n)) search.ids.push_back(n);
    if (tokens.failed()) return std::nullopt;
    return search;
}

}  // namespace

std::optional<std::pair<std::string, std::string_view>> read_quoted(std::string_view text) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string value;
    std::size_t i = 1;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            value.push_back(text[i + 1]);
            i += 2;
        } else if (c == '"') {
            return std::make_pair(std::move(value), text.substr(i + 1));
        } else {
            value.push_back(c);
            ++i;
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool NumberTokens::next(std::uint32_t& out) {
    if (failed_) return false;
    rest_ = skip_space(rest_);
    if (rest_.empty()) return false;
    std::size_t end = 0;
    while (end < rest_.size() && !is_ascii_space(rest_[end])) ++end;
    std::string_view token = rest_.substr(0, end);
    rest_.remove_prefix(end);
    if (!parse_u32(token, out)) {
        failed_ = true;
        return false;
    }
    return true;
}

std::pair<std::optional<ResponseCode>, std::string> parse_code(std::string_view text) {
    if (text.empty() || text.front() != '[') return {std::nullopt, to_text_lossy(text)};
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {std::nullopt, to_text_lossy(text)};
    std::string_view content = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

    std::size_t sp = content.find(' ');
    std::string name = fm::text::ascii_upper(to_text_lossy(content.substr(0, sp)));
    std::optional<std::string_view> args;
    if (sp != std::string_view::npos) args = trim_ascii_space(content.substr(sp + 1));

    using K = ResponseCode::Kind;
    auto other = [&] {
        return ResponseCode::other(
            name, args ? std::optional<std::string>(to_text_lossy(*args)) : std::nullopt);
    };
    auto number_code = [&](K kind, bool wide) {
        std::uint64_t v = 0;
        std::uint32_t v32 = 0;
        bool ok =
            args && (wide ? parse_u64(*args, v) : (parse_u32(*args, v32) && ((v = v32), true)));
        if (!ok) return other();
        ResponseCode c = ResponseCode::simple(kind);
        c.number = v;
        return c;
    };
    auto list_code = [&](K kind) {
        ResponseCode c = ResponseCode::simple(kind);
        if (args) {
            std::string_view a = *args;
            while (!a.empty() && a.front() == '(') a.remove_prefix(1);
            while (!a.empty() && a.back() == ')') a.remove_suffix(1);
            c.names = lossy_words(a);
        }
        return c;
    };

    ResponseCode code;
    if (name == "ALERT")
        code = ResponseCode::simple(K::Alert);
    else if (name == "CAPABILITY")
        code = list_code(K::Capability);
    else if (name == "HIGHESTMODSEQ")
        code = number_code(K::HighestModSeq, true);
    else if (name == "NOMODSEQ")
        code = ResponseCode::simple(K::NoModSeq);
    else if (name == "PERMANENTFLAGS")
        code = list_code(K::PermanentFlags);
    else if (name == "READ-ONLY")
        code = ResponseCode::simple(K::ReadOnly);
    else if (name == "READ-WRITE")
        code = ResponseCode::simple(K::ReadWrite);
    else if (name == "TRYCREATE")
        code = ResponseCode::simple(K::TryCreate);
    else if (name == "UIDNEXT")
        code = number_code(K::UidNext, false);
    else if (name == "UIDVALIDITY")
        code = number_code(K::UidValidity, false);
    else if (name == "UNSEEN")
        code = number_code(K::Unseen, false);
    else if (name == "UIDNOTSTICKY")
        code = ResponseCode::simple(K::UidNotSticky);
    else if (name == "CLOSED")
        code = ResponseCode::simple(K::Closed);
    else if (name == "PARSE")
        code = ResponseCode::simple(K::Parse);
    else if (name == "BADCHARSET")
        code = ResponseCode::simple(K::BadCharset);
    else if (name == "APPENDUID" || name == "COPYUID") {
        bool copy = name == "COPYUID";
        auto words = args ? split_words(*args) : std::vector<std::string_view>{};
        std::uint32_t validity = 0;
        std::optional<UidSet> first, second;
        if (words.size() == (copy ? 3u : 2u) && parse_u32(words[0], validity)) {
            first = uidset::parse(words[1]);
            if (copy) second = uidset::parse(words[2]);
        }
        if (!first || (copy && !second)) {
            code = other();
        } else {
            code = ResponseCode::simple(copy ? K::CopyUid : K::AppendUid);
            code.number = validity;
            code.uids = std::move(*first);
            if (copy) code.destination = std::move(*second);
        }
    } else if (name == "MODIFIED") {
        auto set = args ? uidset::parse(*args) : std::nullopt;
        if (!set) {
            code = other();
        } else {
            code = ResponseCode::simple(K::Modified);
            code.uids = std::move(*set);
        }
    } else {
        code = other();
    }
    return {std::move(code), to_text_lossy(rest)};
}

std::optional<FetchHeadResult> fetch_head(std::string_view f) {
    if (f.size() < 2 || f[0] != '*' || f[1] != ' ') return std::nullopt;
    std::size_t i = 2;
    if (i < f.size() && f[i] == '+') ++i;
    std::size_t start = i;
    while (i < f.size() && is_digit(f[i])) ++i;
    std::uint32_t seq = 0;
    if (!parse_u32(f.substr(start, i - start), seq)) return std::nullopt;
    if (i >= f.size() || f[i] != ' ') return std::nullopt;
    ++i;
    if (f.size() < i + 6 || !iequals(f.substr(i, 5), "FETCH") || f[i + 5] != ' ')
        return std::nullopt;
    i += 6;

    FetchHeadResult head{seq, std::nullopt};
    std::uint64_t depth = 0;
    bool after_uid = false;
    while (i < f.size()) {
        char c = f[i];
        if (c == '"') {
            ++i;
            while (i < f.size()) {
                if (f[i] == '\\') {
                    i += 2;
                } else if (f[i] == '"') {
                    ++i;
                    break;
                } else {
                    ++i;
                }
            }
            after_uid = false;
        } else if (c == '{') {
            std::size_t close = f.find('}', i);
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view digits = f.substr(i + 1, close - i - 1);
            while (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
            std::uint64_t n = 0;
            if (digits.empty() || digits.front() == '+' || !parse_u64(digits, n))
                return std::nullopt;
            std::uint64_t next = std::uint64_t(close) + 3 + n;
            if (next < n || next >= f.size()) break;
            i = std::size_t(next);
            after_uid = false;
        } else if (c == '(' || c == '[') {
            ++depth;
            ++i;
            after_uid = false;
        } else if (c == ')' || c == ']') {
            if (depth > 0) --depth;
            ++i;
            after_uid = false;
            if (depth == 0 && c == ')') break;
        } else if (is_letter(c) || is_digit(c) || c == '.') {
            std::size_t s = i;
            while (i < f.size() && (is_letter(f[i]) || is_digit(f[i]) || f[i] == '.')) ++i;
            std::string_view atom = f.substr(s, i - s);
            if (depth == 1) {
                if (after_uid && std::all_of(atom.begin(), atom.end(), is_digit)) {
                    std::uint32_t uid = 0;
                    if (parse_u32(atom, uid)) head.uid = uid;
                    return head;
                }
                after_uid = iequals(atom, "UID");
            } else {
                after_uid = false;
            }
        } else {
            if (c != ' ') after_uid = false;
            ++i;
        }
    }
    return head;
}

std::optional<Response> read_fast(std::string_view frame) {
    if (frame.size() < 3 || frame[0] != '*' || frame[1] != ' ') return std::nullopt;
    auto args_after = [&](std::size_t kw_len) {
        std::string_view a =
            frame.size() > 2 + kw_len ? frame.substr(2 + kw_len) : std::string_view();
        return strip_one_lf_then_cr(a);
    };
    switch (ascii_upper(frame[2])) {
        case 'C':
            if (frame.size() >= 12 && fast_keyword(frame, "CAPABILITY"))
                return untagged(Capabilities{lossy_words(args_after(10))});
            break;
        case 'E':
            if (frame.size() >= 9 && fast_keyword(frame, "ENABLED"))
                return untagged(Enabled{lossy_words(args_after(7))});
            if (frame.size() >= 9 && fast_keyword(frame, "ESEARCH"))
                return untagged(Other{"ESEARCH"});
            break;
        case 'N':
            if (frame.size() >= 11 && fast_keyword(frame, "NAMESPACE"))
                return untagged(read_namespace(args_after(9)));
            break;
        case 'S':
            if (frame.size() >= 8 && fast_keyword(frame, "SEARCH")) {
                auto s = read_search(args_after(6));
                if (s) return untagged(std::move(*s));
            }
            break;
        default:
            break;
    }
    return std::nullopt;
}

std::optional<ListEntry> read_list_entry(std::string_view args) {
    // Read on the bytes: the raw name must come through unchanged.
    std::string_view s = skip_space(strip_one_lf_then_cr(args));
    if (s.empty() || s.front() != '(') return std::nullopt;
    std::size_t close = s.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    ListEntry entry;
    for (auto w : split_words(s.substr(1, close - 1))) entry.attributes.push_back(to_text_lossy(w));
    s = skip_space(s.substr(close + 1));
    if (s.starts_with("NIL")) {
        s.remove_prefix(3);
    } else {
        auto d = read_quoted(s);
        if (!d) return std::nullopt;
        if (!d->first.empty()) entry.delimiter = d->first.front();
        s = d->second;
    }
    s = skip_space(s);
    std::string raw;
    if (!s.empty() && s.front() == '"') {
        auto q = read_quoted(s);
        if (!q) return std::nullopt;
        raw = std::move(q->first);
    } else if (!s.empty() && s.front() == '{') {
        // A literal: "{n}" and the line break, then n bytes of name.
        const std::size_t brace = s.find('}');
        std::uint64_t n = 0;
        if (brace == std::string_view::npos || !parse_u64(s.substr(1, brace - 1), n))
            return std::nullopt;
        std::string_view rest = s.substr(brace + 1);
        if (rest.starts_with("\r\n"))
            rest.remove_prefix(2);
        else if (rest.starts_with('\n'))
            rest.remove_prefix(1);
        else
            return std::nullopt;
        if (n > rest.size()) return std::nullopt;
        raw = std::string(rest.substr(0, n));
    } else {
        raw = std::string(s.substr(0, s.find(' ')));
    }
    entry.raw_name = std::move(raw);
    entry.name = to_text_lossy(utf7::decode_or_raw(entry.raw_name));
    return entry;
}

std::expected<Response, ParseError> read_fallback(std::string_view frame) {
    std::string_view f = strip_one_lf_then_cr(frame);
    std::size_t sp1 = f.find(' ');
    if (sp1 != std::string_view::npos) {
        std::string_view tag = f.substr(0, sp1);
        std::string_view rest = f.substr(sp1 + 1);
        std::size_t sp2 = rest.find(' ');
        std::string_view word = rest.substr(0, sp2);
        std::string_view text =
            sp2 == std::string_view::npos ? std::string_view() : rest.substr(sp2 + 1);
        std::optional<Status> status;
        if (iequals(word, "OK"))
            status = Status::Ok;
        else if (iequals(word, "NO"))
            status = Status::No;
        else if (iequals(word, "BAD"))
            status = Status::Bad;
        else if (iequals(word, "PREAUTH"))
            status = Status::PreAuth;
        else if (iequals(word, "BYE"))
            status = Status::Bye;
        if (!tag.empty() && tag != "+" && status) {
            auto [code, body] = parse_code(text);
            if (tag == "*")
                return untagged(StatusResponse{*status, std::move(code), std::move(body)});
            return Response(Tagged{to_text_lossy(tag), *status, std::move(code), std::move(body)});
        }
    }
    if (auto head = fetch_head(frame)) return untagged(FetchHead{head->seq, head->uid});
    if (f.size() >= 2 && f[0] == '*' && f[1] == ' ') {
        for (std::string_view kw : {std::string_view("LIST"), std::string_view("LSUB")}) {
            if (f.size() >= 2 + kw.size() && iequals(f.substr(2, kw.size()), kw) &&
                is_keyword_end(f, 2 + kw.size())) {
                if (auto entry = read_list_entry(f.substr(2 + kw.size())))
                    return untagged(std::move(*entry));
            }
        }
    }
    if (!f.empty() && f.front() == '+') {
        std::string_view t = f.substr(1);
        while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
        if (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        return Response(Continue{to_text_lossy(t)});
    }
    if (f.size() >= 3 && f[0] == '*' && f[1] == ' ' && is_letter(f[2])) {
        std::size_t end = 2;
        while (end < f.size() && is_fallback_atom_char(f[end])) ++end;
        return untagged(Other{fm::text::ascii_upper(f.substr(2, end - 2))});
    }
    return std::unexpected(ParseError::unparsable(frame));
}

}  // namespace fm::imap::wire::own
