#include "mime/unsubscribe.h"

#include <unordered_set>

#include "base/keyed_hash.h"
#include "base/text.h"
#include "mime/compose.h"
#include "mime/parser.h"
#include "mime/text.h"
#include "mime/utf8_internal.h"
#include "mime/words.h"

namespace fm::mime::unsubscribe {
namespace {

using detail::is_white_space;
using detail::next_code_point;

// Space, TAB, CR and LF only: the folding white space of a tag list.
std::string_view trim_tag_space(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string without_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        if (!is_white_space(next_code_point(s, i, len))) out.append(s, i, len);
        i += len;
    }
    return out;
}

bool valid_tag_name(std::string_view name) {
    if (name.empty()) return false;
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(name.front())) return false;
    for (const char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The first `max_chars` code points of `s`.
std::string_view cut_chars(std::string_view s, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < max_chars; ++n) {
        std::size_t len;
        (void)next_code_point(s, i, len);
        i += len;
    }
    return s.substr(0, i);
}

std::string mailto_subject(std::string_view value) {
    const std::string decoded = detail::percent_decode_utf8(value);
    std::string out;
    out.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size();) {
        std::size_t len;
        if (is_control(next_code_point(decoded, i, len)))
            out.push_back(' ');
        else
            out.append(decoded, i, len);
        i += len;
    }
    return std::string(cut_chars(fm::text::trim(out), kMaxMailtoSubjectChars));
}

std::string mailto_body(std::string_view value) {
    const std::string decoded = detail::percent_decode_utf8(value);
    std::string out;
    out.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size();) {
        std::size_t len;
        const char32_t c = next_code_point(decoded, i, len);
        if (c == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') {
            i += 1;  // CR LF -> LF
            continue;
        }
        if (c == '\t' || c == '\n' || !is_control(c)) out.append(decoded, i, len);
        i += len;
    }
    return std::string(fm::text::trim(cut_chars(out, kMaxMailtoBodyChars)));
}

// Display names of the List-Id phrase and of mailboxes: trimmed, outer
// double quotes removed, trimmed again, encoded words decoded.
std::optional<std::string> clean_phrase(std::string_view name) {
    std::string_view n = fm::text::trim(name);
    while (!n.empty() && n.front() == '"') n.remove_prefix(1);
    while (!n.empty() && n.back() == '"') n.remove_suffix(1);
    std::string out(fm::text::trim(n));
    if (out.find("=?") != std::string::npos) {
        if (auto decoded = words::decode_encoded_words(out)) out = std::string(fm::text::trim(*decoded));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::vector<std::string> parse_unsubscribe_uris(std::string_view value) {
    std::vector<std::string> out;
    enum class State { Outside, Comment, Uri } state = State::Outside;
    std::size_t depth = 0;
    std::string uri;
    for (std::size_t i = 0; i < value.size() && out.size() < kMaxUnsubscribeUris;) {
        std::size_t len;
        const char32_t c = next_code_point(value, i, len);
        switch (state) {
            case State::Outside:
                if (c == '(') {
                    state = State::Comment;
                    depth = 1;
                } else if (c == '<') {
                    state = State::Uri;
                    uri.clear();
                }
                break;
            case State::Comment:
                if (c == '\\') {
                    i += len;  // the escaped character goes with the backslash
                    if (i < value.size()) (void)next_code_point(value, i, len);
                    else len = 0;
                } else if (c == '(') {
                    ++depth;
                } else if (c == ')' && --depth == 0) {
                    state = State::Outside;
                }
                break;
            case State::Uri:
                if (c == '>') {
                    if (!uri.empty() && uri.size() <= kMaxUriBytes) out.push_back(uri);
                    state = State::Outside;
                } else if (!is_white_space(c) && uri.size() <= kMaxUriBytes) {
                    // Past the limit the URI is dropped anyway; stop copying.
                    uri.append(value, i, len);
                }
                break;
        }
        i += len;
    }
    return out;
}

DkimTags parse_dkim_tags(std::string_view value) {
    DkimTags out;
    bool malformed = false;
    bool version = false;
    bool has_h = false;
    std::unordered_set<std::string_view, KeyedHash, std::equal_to<>> seen;
    std::size_t start = 0;
    while (true) {
        const std::size_t semi = value.find(';', start);
        const bool last = semi == std::string_view::npos;
        const std::string_view element =
            trim_tag_space(value.substr(start, last ? std::string_view::npos : semi - start));
        start = last ? value.size() : semi + 1;
        if (element.empty()) {
            if (!last) malformed = true;  // only a trailing ";" may leave an empty element
        } else if (const std::size_t eq = element.find('='); eq == std::string_view::npos) {
            malformed = true;
        } else {
            const std::string_view name = trim_tag_space(element.substr(0, eq));
            const std::string_view v = trim_tag_space(element.substr(eq + 1));
            if (!valid_tag_name(name) || !seen.insert(name).second) {
                malformed = true;
            } else if (name == "v") {
                version = v == "1";
            } else if (name == "d") {
                std::string_view d = v;
                while (!d.empty() && d.back() == '.') d.remove_suffix(1);
                if (d.empty())
                    malformed = true;
                else
                    out.domain = fm::text::ascii_lower(d);
            } else if (name == "s") {
                if (!v.empty()) out.selector = fm::text::ascii_lower(v);
            } else if (name == "h") {
                has_h = true;
                std::size_t from = 0;
                while (true) {
                    const std::size_t colon = v.find(':', from);
                    const std::string_view h = fm::text::trim(
                        v.substr(from, colon == std::string_view::npos ? colon : colon - from));
                    if (!h.empty()) out.signed_headers.push_back(fm::text::ascii_lower(h));
                    if (colon == std::string_view::npos) break;
                    from = colon + 1;
                }
            } else if (name == "b") {
                out.signature = without_white_space(v);
            }
        }
        if (last) break;
    }
    out.well_formed = !malformed && version && out.domain && has_h && !out.signed_headers.empty();
    return out;
}

std::optional<MailtoTarget> parse_mailto(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon != 6 || !fm::text::iequals(url.substr(0, 6), "mailto")) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    rest = rest.substr(0, rest.find('#'));
    const std::size_t q = rest.find('?');
    std::vector<std::string> candidates =
        text::split_percent_decoded(rest.substr(0, q), ',');
    MailtoTarget out;
    bool subject_seen = false;
    bool body_seen = false;
    if (q != std::string_view::npos) {
        const std::string_view query = rest.substr(q + 1);
        std::size_t from = 0;
        while (true) {
            const std::size_t amp = query.find('&', from);
            const std::string_view pair =
                query.substr(from, amp == std::string_view::npos ? amp : amp - from);
            const std::size_t eq = pair.find('=');
            const std::string key = detail::percent_decode_utf8(pair.substr(0, eq));
            const std::string_view v =
                eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            if (fm::text::iequals(key, "to")) {
                for (auto& piece : text::split_percent_decoded(v, ','))
                    candidates.push_back(std::move(piece));
            } else if (fm::text::iequals(key, "subject") && !subject_seen) {
                subject_seen = true;
                if (auto s = mailto_subject(v); !s.empty()) out.subject = std::move(s);
            } else if (fm::text::iequals(key, "body") && !body_seen) {
                body_seen = true;
                if (auto b = mailto_body(v); !b.empty()) out.body = std::move(b);
            }
            if (amp == std::string_view::npos) break;
            from = amp + 1;
        }
    }
    for (const auto& c : candidates) {
        if (auto address = compose::normalize_address(fm::text::trim(c))) {
            out.address = std::move(*address);
            return out;
        }
    }
    return std::nullopt;
}

ListHeaders list_headers(std::string_view raw) {
    ListHeaders out;
    const std::size_t len = message::header_block_len(raw);
    if (len == 0) return out;
    const auto m = parse(raw.substr(0, len), 0);
    if (!m || m->parts().empty()) return out;

    const auto unsubscribe = message::raw_header_values(*m, "List-Unsubscribe");
    out.unsubscribe_field_count = unsubscribe.size();
    if (!unsubscribe.empty()) out.unsubscribe_uris = parse_unsubscribe_uris(unsubscribe.front());

    auto posts = message::raw_header_values(*m, "List-Unsubscribe-Post");
    out.post_field_count = posts.size();
    for (auto& p : posts)
        if (!p.empty()) out.unsubscribe_post.push_back(std::move(p));

    if (const auto list_id = message::raw_header_value(*m, "List-Id")) {
        out.list_id = message::normalize_list_id(*list_id);
        if (out.list_id && list_id->find('<') != std::string::npos) {
            // The phrase before the angle brackets, as the address reading
            // of the same field gives it (a bare identifier has none).
            const auto entries = parse_address_list(*list_id);
            if (!entries.empty() && entries.front().name)
                out.list_name = clean_phrase(*entries.front().name);
        }
    }

    if (const auto from = m->addresses("From")) {
        std::size_t position = 0;
        out.from_mailbox = message::next_address(*from, position);
    }

    for (const auto& v : message::raw_header_values(*m, "DKIM-Signature"))
        out.dkim_signatures.push_back(parse_dkim_tags(v));
    out.authentication_results = message::raw_header_values(*m, "Authentication-Results");
    return out;
}

std::optional<std::string> list_key(const ListHeaders& headers) {
    if (headers.list_id) return headers.list_id;
    if (headers.from_mailbox) {
        std::string key = fm::text::unicode_lower(fm::text::trim(headers.from_mailbox->address));
        if (!key.empty()) return key;
    }
    return std::nullopt;
}

std::optional<std::string> list_label(const ListHeaders& headers) {
    if (headers.list_name) return headers.list_name;
    if (headers.from_mailbox && headers.from_mailbox->name) return headers.from_mailbox->name;
    return std::nullopt;
}

bool has_one_click(const ListHeaders& headers) {
    for (const auto& v : headers.unsubscribe_post) {
        const std::string_view t = fm::text::trim(v);
        if (t.size() == 26 && fm::text::iequals(t, "List-Unsubscribe=One-Click")) return true;
    }
    return false;
}

}  // namespace fm::mime::unsubscribe
