// The record layer over the pull reader: how every stored record reads its
// fields, so that all records share one set of rules and messages.
//
//  - A record is an object whose members come in any order (unknown keys
//    skipped, a repeated known key "duplicate field `<key>`", a missing
//    required one "missing field `<key>`" after the closing brace), or an
//    array of its values in field order ("invalid length <n>, expected
//    <length text>" when it stops before a value that has no default).
//  - An internally tagged union carries its variant's name under a tag key;
//    its other members are kept as spans and read in a second stage once the
//    variant is known.
//  - A closed vocabulary is a string compared exactly; an unknown one fails
//    with "unknown variant `<name>`, expected one of `a`, `b`, ...".
//
// All functions are pure; the text belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/json/reader.h"

namespace fm::store::json {

enum class Presence : std::uint8_t {
    Required,       // missing in either form fails
    Default,        // missing reads as the default in both forms (arrays: at the end)
    ObjectDefault,  // missing from an object reads as the default; arrays must hold it
};

struct Field {
    std::string_view key;
    Presence presence;
};

struct Shape {
    std::string_view expected;         // invalid-type text: "struct WireAction"
    std::string_view length_expected;  // "struct WireAction with 3 elements"
    std::span<const Field> fields;
    // What an array form with values past the last field fails with: false
    // gives "trailing characters", true an invalid length counting them.
    bool count_extra = false;
};

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t n, std::string_view expected);
// "<k> elements in sequence" ("element" for one).
std::string elements_in_sequence(std::size_t k);
std::string unknown_variant(std::string_view value, std::span<const std::string_view> names);

// The index of the named field, or fields.size().
std::size_t field_index(std::span<const Field> fields, std::string_view key);

// Reads a vocabulary name and answers its index.
Result<std::size_t> read_variant(Reader& r, std::span<const std::string_view> names);

// Reads one record. `read_field(i, reader)` converts the value of field i;
// the caller has set every field to its default before.
template <typename F>
Result<void> read_record(Reader& r, const Shape& shape, F&& read_field) {
    const char c = r.peek();
    if (c == '{') {
        if (auto b = r.begin_object(); !b) return b;
        std::uint64_t seen = 0;
        bool first = true;
        std::string key;
        while (true) {
            auto more = r.next_member(first, key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            const std::size_t i = field_index(shape.fields, key);
            if (i == shape.fields.size()) {
                if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
                continue;
            }
            if (seen & (1ull << i)) return r.fail_here(duplicate_field(key));
            seen |= 1ull << i;
            if (auto v = read_field(i, r); !v) return v;
        }
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (!(seen & (1ull << i)) && shape.fields[i].presence == Presence::Required)
                return r.fail_here(missing_field(shape.fields[i].key));
        }
        return {};
    }
    if (c == '[') {
        if (auto b = r.begin_array(); !b) return b;
        bool first = true;
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            auto more = r.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                for (std::size_t j = i; j < shape.fields.size(); ++j) {
                    if (shape.fields[j].presence != Presence::Default)
                        return r.fail_here(invalid_length(j, shape.length_expected));
                }
                return {};
            }
            if (auto v = read_field(i, r); !v) return v;
        }
        std::size_t extra = 0;
        while (true) {
            auto more = r.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (!shape.count_extra) return r.trailing();
            if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
            ++extra;
        }
        if (extra > 0) {
            return r.fail_here(invalid_length(shape.fields.size() + extra,
                                              elements_in_sequence(shape.fields.size())));
        }
        return {};
    }
    return r.invalid_type(shape.expected);
}

// Stores a read value in `out`, or passes its error on.
template <typename T>
Result<void> put(Result<T> v, T& out) {
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
}

// A value that may be null: null resets `out`, anything else is read by
// `read(reader)`.
template <typename T, typename F>
Result<void> put_optional(Reader& r, std::optional<T>& out, F&& read) {
    if (r.take_null()) {
        out.reset();
        return {};
    }
    auto v = read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
}

inline Result<void> put_optional_i64(Reader& r, std::optional<std::int64_t>& out) {
    return put_optional(r, out, [](Reader& e) { return e.read_i64(); });
}

// Reads an array, calling `read_element(reader)` for each element.
template <typename F>
Result<void> read_list(Reader& r, F&& read_element, std::string_view expected = "a sequence") {
    if (r.peek() != '[') return r.invalid_type(expected);
    if (auto b = r.begin_array(); !b) return b;
    bool first = true;
    while (true) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (auto v = read_element(r); !v) return v;
    }
}

Result<std::vector<std::int64_t>> read_i64_list(Reader& r);
Result<std::vector<std::string>> read_string_list(Reader& r);

// A pair: an array of exactly two values read by `first` and `second`; fewer
// fail with an invalid length, more with "trailing characters".
template <typename A, typename B>
Result<void> read_pair(Reader& r, A&& first, B&& second) {
    constexpr std::string_view kExpected = "a tuple of size 2";
    if (r.peek() != '[') return r.invalid_type(kExpected);
    if (auto b = r.begin_array(); !b) return b;
    bool f = true;
    for (int i = 0; i < 2; ++i) {
        auto more = r.next_element(f);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return r.fail_here(invalid_length(static_cast<std::size_t>(i), kExpected));
        if (auto v = i == 0 ? first(r) : second(r); !v) return v;
    }
    auto more = r.next_element(f);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return r.trailing();
    return {};
}

// The first stage of an internally tagged union.
struct Member {
    std::string key;
    Span value;
};
struct Tagged {
    std::size_t variant = 0;
    bool array_form = false;
    std::vector<Member> members;  // object form: every member but the tag, in order
    std::vector<Span> elements;   // array form: the elements after the tag
    std::size_t end = 0;          // offset after the closing bracket
};

Result<Tagged> read_tagged(Reader& r, std::string_view tag_key, std::string_view expected,
                           std::span<const std::string_view> variants);

// The second stage: reads the kept members or elements as the variant's
// fields. Errors keep the offsets of the values they were found in; callers
// place them as their record requires.
template <typename F>
Result<void> read_kept(std::string_view text, const Tagged& t, std::span<const Field> fields,
                       std::string_view length_expected, F&& read_field) {
    if (!t.array_form) {
        std::uint64_t seen = 0;
        for (const Member& m : t.members) {
            const std::size_t i = field_index(fields, m.key);
            if (i == fields.size()) continue;
            if (seen & (1ull << i)) return error_unplaced(duplicate_field(m.key));
            seen |= 1ull << i;
            Reader sub(text, m.value);
            if (auto v = read_field(i, sub); !v) return v;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!(seen & (1ull << i)) && fields[i].presence == Presence::Required)
                return error_unplaced(missing_field(fields[i].key));
        }
        return {};
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i >= t.elements.size()) {
            for (std::size_t j = i; j < fields.size(); ++j) {
                if (fields[j].presence != Presence::Default)
                    return error_unplaced(invalid_length(t.elements.size(), length_expected));
            }
            return {};
        }
        Reader sub(text, t.elements[i]);
        if (auto v = read_field(i, sub); !v) return v;
    }
    if (t.elements.size() > fields.size()) {
        return error_unplaced(
            invalid_length(t.elements.size(), elements_in_sequence(fields.size())));
    }
    return {};
}

}  // namespace fm::store::json
