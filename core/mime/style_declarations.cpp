#include "mime/style_declarations.h"

#include <algorithm>

#include "base/text.h"
#include "mime/stylesheet.h"

namespace fm::mime::stylesheet {

std::pair<std::string_view, bool> strip_important(std::string_view value) {
    const std::string_view v = fm::text::trim(value);
    constexpr std::string_view kWord = "important";
    if (v.size() > kWord.size() - 1 &&
        fm::text::iequals(v.substr(v.size() - kWord.size()), kWord)) {
        const std::string_view before = fm::text::trim(v.substr(0, v.size() - kWord.size()));
        if (!before.empty() && before.back() == '!')
            return {fm::text::trim(before.substr(0, before.size() - 1)), true};
    }
    return {v, false};
}

void set_declaration(std::vector<Declaration>& list, std::string_view name,
                     std::string_view value) {
    std::erase_if(list, [&](const Declaration& d) { return d.name == name; });
    list.push_back({std::string(name), std::string(value)});
}

namespace {

template <class List, class Get>
std::string join(const List& list, Get get) {
    std::size_t size = 0;
    for (const auto& item : list) size += get(item).name.size() + get(item).value.size() + 2;
    std::string out;
    out.reserve(size);
    for (const auto& item : list) {
        if (!out.empty()) out.push_back(';');
        out += get(item).name;
        out.push_back(':');
        out += get(item).value;
    }
    return out;
}

}  // namespace

std::string join_declarations(std::span<const Declaration> list) {
    return join(list, [](const Declaration& d) -> const Declaration& { return d; });
}

std::string join_declarations(std::span<const Declaration* const> list) {
    return join(list, [](const Declaration* d) -> const Declaration& { return *d; });
}

std::optional<std::vector<const Declaration*>> cascade_declarations(
    std::span<const Declaration* const> cascade, std::size_t byte_limit) {
    std::vector<const Declaration*> taken;
    std::size_t total = 0;
    for (auto it = cascade.rbegin(); it != cascade.rend(); ++it) {
        const Declaration* d = *it;
        // Cascades are a few dozen declarations; a linear look is cheapest.
        const bool seen = std::any_of(taken.begin(), taken.end(),
                                      [&](const Declaration* t) { return t->name == d->name; });
        if (seen) continue;
        const std::size_t size = d->name.size() + d->value.size() + 2;
        total = total > SIZE_MAX - size ? SIZE_MAX : total + size;
        if (total > byte_limit) return std::nullopt;
        taken.push_back(d);
    }
    std::reverse(taken.begin(), taken.end());
    return taken;
}

std::string_view decode_style_entities(std::string_view text, std::string& storage) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) return text;
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&amp;", "&"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xC2\xA0"}};
    storage.clear();
    storage.reserve(text.size());
    std::size_t pos = 0;
    while (amp != std::string_view::npos) {
        storage.append(text.substr(pos, amp - pos));
        pos = amp + 1;
        storage.push_back('&');
        for (const auto& [entity, replacement] : kEntities) {
            if (text.substr(amp, entity.size()) == entity) {
                storage.back() = replacement[0];
                storage.append(replacement.substr(1));
                pos = amp + entity.size();
                break;
            }
        }
        amp = text.find('&', pos);
    }
    storage.append(text.substr(pos));
    return storage;
}

DeclarationLists read_declarations(css::Parser& input) {
    DeclarationLists out;
    for_each_kept_declaration(input, {}, [&](std::string_view name, std::string_view value) {
        const auto [v, important] = strip_important(value);
        set_declaration(important ? out.important : out.normal, name, v);
    });
    return out;
}

DeclarationLists read_declarations(std::string_view text) {
    css::Parser input(text);
    return read_declarations(input);
}

}  // namespace fm::mime::stylesheet
