#include "store/json/record.h"

namespace fm::store::json {

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string elements_in_sequence(std::size_t k) {
    return std::to_string(k) + (k == 1 ? " element in sequence" : " elements in sequence");
}

std::string unknown_variant(std::string_view value, std::span<const std::string_view> names) {
    std::string out = "unknown variant `" + std::string(value) + "`, expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

std::size_t field_index(std::span<const Field> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key == key) return i;
    }
    return fields.size();
}

Result<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names) {
    auto name = r.read_string("variant identifier");
    if (!name) return std::unexpected(std::move(name.error()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *name) return i;
    }
    return r.fail_here(unknown_variant(*name, names));
}

Result<std::vector<std::int64_t>> read_i64_list(Reader& r) {
    std::vector<std::int64_t> out;
    auto done = read_list(r, [&](Reader& e) -> Result<void> {
        auto v = e.read_i64();
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(*v);
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

Result<std::vector<std::string>> read_string_list(Reader& r) {
    std::vector<std::string> out;
    auto done = read_list(r, [&](Reader& e) -> Result<void> {
        auto v = e.read_string();
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return out;
}

Result<Tagged> read_tagged(Reader& r, std::string_view tag_key, std::string_view expected,
                           std::span<const std::string_view> variants) {
    Tagged t;
    const char c = r.peek();
    if (c == '{') {
        if (auto b = r.begin_object(); !b) return std::unexpected(std::move(b.error()));
        bool first = true;
        bool have_tag = false;
        std::string key;
        while (true) {
            auto more = r.next_member(first, key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (key == tag_key) {
                if (have_tag) return r.fail_here(duplicate_field(tag_key));
                auto v = read_variant(r, variants);
                if (!v) return std::unexpected(std::move(v.error()));
                t.variant = *v;
                have_tag = true;
                continue;
            }
            auto span = r.skip_value();
            if (!span) return std::unexpected(std::move(span.error()));
            t.members.push_back({key, *span});
        }
        if (!have_tag) return r.fail_here(missing_field(tag_key));
        t.end = r.offset();
        return t;
    }
    if (c == '[') {
        t.array_form = true;
        if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
        bool first = true;
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return r.fail_here(missing_field(tag_key));
        auto v = read_variant(r, variants);
        if (!v) return std::unexpected(std::move(v.error()));
        t.variant = *v;
        while (true) {
            more = r.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            auto span = r.skip_value();
            if (!span) return std::unexpected(std::move(span.error()));
            t.elements.push_back(*span);
        }
        t.end = r.offset();
        return t;
    }
    return r.invalid_type(expected);
}

}  // namespace fm::store::json
