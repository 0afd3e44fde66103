#include "base/text.h"
#include "mime/display.h"
#include "mime/message.h"

namespace fm::mime::message {

KeySet rich_text_image_refs(const text::TextRecord& rich_text) {
    KeySet refs(0, KeyedHash(fresh_hash_key()));
    for (const auto& a : rich_text.attachments) {
        if (a.source.kind != text::ImageSource::Kind::Cid) continue;
        std::string_view v = a.source.value;
        while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
        std::string key(v);
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        refs.insert(std::move(key));
    }
    return refs;
}

bool has_one_click_unsubscribe(const MessageHeaders& headers) {
    if (!headers.list_unsubscribe_post) return false;
    const std::string_view v = fm::text::trim(*headers.list_unsubscribe_post);
    return v.size() == 26 && fm::text::iequals(v, "List-Unsubscribe=One-Click");
}

std::optional<std::pair<std::string, bool>> html_body_text(std::string_view raw) {
    const auto message = parse(raw);
    if (!message) return std::nullopt;
    std::string html;
    bool found = false;
    for (const std::uint32_t i : message->html_body()) {
        if (i >= message->parts().size() || message->parts()[i].media_type != "text/html") continue;
        html += message->decoded_text(message->parts()[i]);
        found = true;
    }
    if (!found) return std::nullopt;
    scan::HtmlConversion r = scan::convert_html_for_display(html, 0, 0);
    if (r.fallback_text) return std::nullopt;
    return std::make_pair(std::move(r.text.text), r.simple != 0);
}

}  // namespace fm::mime::message
