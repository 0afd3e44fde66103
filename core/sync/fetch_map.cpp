#include "sync/fetch_map.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/text.h"
#include "encoding/encoding.h"
#include "imap/flags.h"
#include "mime/decode.h"
#include "mime/fields.h"
#include "mime/threading.h"
#include "mime/words.h"
#include "sync/state_message.h"

namespace fm::sync {

namespace order {

void sort_parameter_sections(std::vector<ParameterSection>& sections) {
    std::stable_sort(sections.begin(), sections.end(),
                     [](const ParameterSection& a, const ParameterSection& b) {
                         return a.number < b.number;
                     });
}

}  // namespace order

namespace map {
namespace {

using imap::wire::FetchRecord;

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool starts_folded(std::string_view line) {
    return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The lines of `text` split at LF, every trailing CR removed.
std::vector<std::string_view> header_lines(std::string_view text, bool all_crs) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (all_crs) {
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        } else if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

std::optional<std::string> first_address(const std::optional<std::vector<imap::wire::Address>>& l) {
    if (!l) return std::nullopt;
    for (const auto& a : *l) {
        if (!a.mailbox || !a.host) continue;
        return mime::utf8_lossy(*a.mailbox) + "@" + mime::utf8_lossy(*a.host);
    }
    return std::nullopt;
}

// "name" followed by "*", decimal digits (optional "+", within 32 bits) and
// an optional final "*".
struct SectionName {
    std::uint32_t number = 0;
    bool extended = false;
};
std::optional<SectionName> section_of(std::string_view param, std::string_view name) {
    if (param.size() <= name.size() + 1) return std::nullopt;
    if (!text::iequals(param.substr(0, name.size()), name) || param[name.size()] != '*') {
        return std::nullopt;
    }
    std::string_view rest = param.substr(name.size() + 1);
    SectionName out;
    if (rest.ends_with('*')) {
        out.extended = true;
        rest.remove_suffix(1);
    }
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.number);
    if (ec != std::errc{} || ptr != rest.data() + rest.size()) return std::nullopt;
    return out;
}

bool has_name_param(const imap::wire::Params& params, std::string_view name) {
    for (const auto& [n, v] : params) {
        if (text::iequals(n, name)) return true;
        if (n.size() > name.size() && text::istarts_with(n, name) && n[name.size()] == '*') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> find_header(std::string_view section, std::string_view name) {
    std::string text = mime::utf8_lossy(section);
    std::optional<std::string> value;
    for (std::string_view line : header_lines(text, true)) {
        if (value) {
            if (!starts_folded(line)) break;
            *value += ' ';
            *value += text::trim(line);
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (text::iequals(text::trim(line.substr(0, colon)), name)) {
            value = std::string(text::trim(line.substr(colon + 1)));
        }
    }
    return value;
}

std::string decode_header_text(std::string_view raw) {
    if (raw.empty()) return {};
    std::string out;
    if (auto decoded = mime::words::decode_encoded_words(raw)) {
        out = std::move(*decoded);
    } else if (raw.find('\n') == std::string_view::npos) {
        out = mime::utf8_lossy(raw);
    } else {
        // Folded text (with or without stray "=?"): the line breaks go, the
        // white space that followed them stays.
        out = mime::utf8_lossy(mime::unfold(raw));
    }
    return std::string(text::trim(out));
}

HeaderDate parse_header_date(std::string_view raw) {
    auto date = mime::parse_date(raw);
    if (!date) return {};
    std::int64_t seconds = date->to_unix();
    if (seconds <= 0) return {};
    return {true, seconds};
}

std::optional<std::string> normalize_message_id(std::optional<std::string_view> raw) {
    if (!raw || raw->empty()) return std::nullopt;
    std::string text = mime::utf8_lossy(*raw);
    auto ids = mime::threading::message_id_list(text);
    if (!ids.empty()) return std::move(ids.front());
    return mime::threading::message_id(text);
}

std::vector<MessageAddress> envelope_addresses(
    const std::optional<std::vector<imap::wire::Address>>& list) {
    std::vector<MessageAddress> out;
    if (!list) return out;
    out.reserve(list->size());
    for (const auto& a : *list) {
        if (!a.mailbox || !a.host) continue;
        MessageAddress m;
        if (a.name) m.name = decode_header_text(*a.name);
        m.addr = mime::utf8_lossy(*a.mailbox);
        m.addr += '@';
        m.addr += mime::utf8_lossy(*a.host);
        out.push_back(std::move(m));
    }
    return out;
}

bool classify_part(const imap::wire::BodyPart& part) {
    std::string type = text::ascii_lower(part.media_type);
    std::string subtype = text::ascii_lower(part.subtype);
    std::string disposition;
    if (part.disposition) disposition = text::ascii_lower(part.disposition->type);
    bool named = has_name_param(part.params, "name") ||
                 (part.disposition && has_name_param(part.disposition->params, "filename"));
    if (part.disposition && disposition == "attachment") return true;
    if (type == "text") return named && subtype != "plain" && subtype != "html";
    if (type == "font" || type == "audio" || type == "video" || type == "model") return true;
    if (type == "image") return !part.id || (!part.disposition && named);
    if (type == "message") return subtype == "rfc822" || subtype == "global";
    if (type == "application") {
        return subtype != "ics" && subtype != "pgp-keys" && subtype != "pgp-signature" &&
               subtype != "pkcs7-signature" && subtype != "x-pkcs7-signature";
    }
    return false;
}

std::optional<ExtendedValue> split_extended_value(std::string_view value) {
    std::size_t first = value.find('\'');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = value.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return ExtendedValue{std::string(value.substr(0, first)),
                         std::string(value.substr(second + 1))};
}

std::string percent_decode(std::string_view value) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            int hi = hex(value[i + 1]);
            int lo = hex(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

std::string decode_charset(std::string_view charset, std::string_view bytes) {
    std::string_view name = trim_ascii(charset);
    if (name.empty() || text::iequals(name, "us-ascii") || text::iequals(name, "utf-8")) {
        return mime::utf8_lossy(bytes);
    }
    auto decoder = mime::words::charset_decoder(name);
    if (!decoder) return mime::utf8_lossy(bytes);
    return encoding::decode(*decoder, bytes);
}

std::optional<std::string> param_value(const imap::wire::Params& params, std::string_view name) {
    const std::string* plain = nullptr;
    const std::string* extended = nullptr;
    std::vector<order::ParameterSection> sections;
    for (const auto& [n, v] : params) {
        if (text::iequals(n, name)) {
            plain = &v;
        } else if (n.size() == name.size() + 1 && text::istarts_with(n, name) && n.back() == '*') {
            extended = &v;
        } else if (auto s = section_of(n, name)) {
            sections.push_back({s->number, s->extended, v});
        }
    }
    if (!sections.empty()) {
        order::sort_parameter_sections(sections);
        std::string charset;
        std::string bytes;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const auto& s = sections[i];
            if (!s.extended) {
                bytes += s.value;
            } else if (i == 0) {
                if (auto split = split_extended_value(s.value)) {
                    charset = std::move(split->charset);
                    bytes += percent_decode(split->rest);
                } else {
                    bytes += percent_decode(s.value);
                }
            } else {
                bytes += percent_decode(s.value);
            }
        }
        return decode_charset(charset, bytes);
    }
    if (extended) {
        if (auto split = split_extended_value(*extended)) {
            return decode_charset(split->charset, percent_decode(split->rest));
        }
        return decode_charset("", percent_decode(*extended));
    }
    if (plain) return decode_header_text(*plain);
    return std::nullopt;
}

std::vector<std::uint32_t> uids_not_in(std::span<const std::uint32_t> a,
                                       std::span<const std::uint32_t> b) {
    std::vector<std::uint32_t> out;
    std::size_t j = 0;
    for (std::uint32_t uid : a) {
        while (j < b.size() && b[j] < uid) ++j;
        if (j < b.size() && b[j] == uid) continue;
        out.push_back(uid);
    }
    return out;
}

bool is_settings_sync_message(const FetchRecord& record) {
    if (!record.envelope) return false;
    const auto& env = *record.envelope;
    std::optional<std::string> from = first_address(env.from);
    std::optional<std::string> id;
    if (env.message_id) id = mime::utf8_lossy(*env.message_id);
    std::optional<std::string> subject;
    if (env.subject) subject = decode_header_text(*env.subject);
    auto view = [](const std::optional<std::string>& s) -> std::optional<std::string_view> {
        if (!s) return std::nullopt;
        return std::string_view(*s);
    };
    return state_sync::record::is_state_message(view(from), view(id), view(subject));
}

ListAndSpamHeaders list_and_spam_headers(const FetchRecord& record) {
    ListAndSpamHeaders out;
    auto section = imap::wire::first_body_section(record);
    if (!section) return out;
    std::string text = mime::utf8_lossy(*section);
    auto lines = header_lines(text, true);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (starts_folded(line)) continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view raw_name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        std::string_view name = text::trim(raw_name);
        if (text::iequals(raw_name, "x-spam") || text::iequals(raw_name, "x-spam-flag") ||
            text::iequals(raw_name, "x-spam-status")) {
            if (out.spam_flagged) continue;
            std::string_view v = text::trim(value);
            if (v.empty()) {
                for (std::size_t j = i + 1; j < lines.size() && starts_folded(lines[j]); ++j) {
                    std::string_view t = text::trim(lines[j]);
                    if (!t.empty()) {
                        v = t;
                        break;
                    }
                }
            }
            out.spam_flagged = v.size() >= 3 && text::iequals(v.substr(0, 3), "yes") &&
                               (v.size() == 3 || !is_ascii_alnum(v[3]));
        } else if (text::iequals(name, "list-id")) {
            std::string full(text::trim(value));
            for (std::size_t j = i + 1; j < lines.size() && starts_folded(lines[j]); ++j) {
                std::string_view t = text::trim(lines[j]);
                if (t.empty()) continue;
                full += ' ';
                full += t;
            }
            out.has_list_id = true;
            if (!out.list_id) {
                std::string_view id = full;
                std::size_t lt = id.rfind('<');
                std::size_t gt = id.rfind('>');
                if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
                    id = id.substr(lt + 1, gt - lt - 1);
                }
                id = text::trim(id);
                if (!id.empty()) out.list_id = std::string(id);
            }
        } else if (text::iequals(name, "list-unsubscribe")) {
            out.has_list_unsubscribe = true;
        } else if (text::iequals(name, "list-unsubscribe-post")) {
            out.one_click_post = text::iequals(text::trim(value), "List-Unsubscribe=One-Click");
        }
    }
    return out;
}

std::vector<std::string> authentication_results(const FetchRecord& record) {
    std::vector<std::string> out;
    auto section = imap::wire::first_body_section(record);
    if (!section) return out;
    std::optional<std::string> current;
    for (std::string_view line : header_lines(*section, false)) {
        if (starts_folded(line)) {
            if (current) {
                *current += ' ';
                *current += trim_ascii(line);
            }
            continue;
        }
        if (current) {
            out.push_back(mime::utf8_lossy(*current));
            current.reset();
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) continue;
        if (text::iequals(trim_ascii(line.substr(0, colon)), "authentication-results")) {
            current = std::string(trim_ascii(line.substr(colon + 1)));
        }
    }
    if (current) out.push_back(mime::utf8_lossy(*current));
    return out;
}

std::optional<IncomingMessage> message_from_fetch(
    const FetchRecord& record, std::optional<std::vector<std::int64_t>> label_mailboxes) {
    if (!record.uid || is_settings_sync_message(record)) return std::nullopt;
    IncomingMessage m;
    m.uid = *record.uid;
    const auto* env = record.envelope ? &*record.envelope : nullptr;
    std::int64_t internal = record.internal_date.value_or(0);
    m.received = internal;
    m.date = internal;
    if (env && env->date) {
        if (auto d = parse_header_date(*env->date); d.ok) m.date = d.seconds;
    }
    auto section = imap::wire::first_body_section(record);
    if (section) {
        if (auto refs = find_header(*section, "References")) {
            m.references = mime::threading::message_id_list(*refs);
        }
    }
    if (env && env->in_reply_to) m.in_reply_to = normalize_message_id(*env->in_reply_to);
    if (!m.in_reply_to && section) {
        if (auto irt = find_header(*section, "In-Reply-To")) {
            auto ids = mime::threading::message_id_list(*irt);
            if (!ids.empty()) m.in_reply_to = std::move(ids.front());
        }
    }
    if (env) {
        auto from = envelope_addresses(env->from);
        if (from.empty()) from = envelope_addresses(env->sender);
        if (!from.empty()) m.from = std::move(from.front());
        if (env->message_id) m.message_id = normalize_message_id(*env->message_id);
        if (env->subject) m.subject = decode_header_text(*env->subject);
        m.to = envelope_addresses(env->to);
        m.cc = envelope_addresses(env->cc);
        m.bcc = envelope_addresses(env->bcc);
        m.reply_to = envelope_addresses(env->reply_to);
    }
    m.modseq = record.modseq;
    m.gm_msgid = record.gm_msgid;
    m.gm_thrid = record.gm_thrid;
    if (auto flags = imap::wire::fetch_flags(record)) m.flags = flags->bits;
    m.size = record.size.value_or(0);
    if (record.body_structure) {
        imap::wire::walk_body_structure(
            *record.body_structure,
            [&](std::span<const std::uint32_t>, const imap::wire::BodyStructure& node) {
                if (const auto* part = node.part(); part && !m.has_attachments) {
                    m.has_attachments = classify_part(*part);
                }
            });
    }
    m.labels = std::move(label_mailboxes);
    return m;
}

}  // namespace map
}  // namespace fm::sync
