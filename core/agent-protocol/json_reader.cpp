#include "agent-protocol/json_reader.h"

#include "agent-protocol/json_reader_internal.h"

#include <exception>
#include <utility>
#include <vector>

namespace fm::agent_protocol {
namespace {

using nlohmann::json_sax;

// Builds the DOM like nlohmann's own SAX DOM builder, but refuses (or
// replaces) repeated keys and stops at the nesting limit instead of trusting
// every consumer with arbitrarily deep input.
class StrictDomBuilder final : public json_sax<Json> {
  public:
    explicit StrictDomBuilder(RepeatedKeys repeated) : repeated_(repeated) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override {
        // The lexer reports every number with a minus sign here; "-0" is no
        // integer of either kind, so keep it as the floating value it reads as.
        if (v == 0) return put(Json(-0.0));
        return put(Json(v));
    }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    // Copied, not moved: `v` is the lexer's token buffer, and stealing it
    // would make the lexer grow a new one from nothing for every string.
    bool string(string_t& v) override { return put(Json(v)); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }

    bool key(string_t& k) override {
        auto& object = stack_.back()->get_ref<Json::object_t&>();
        auto [it, inserted] = object.try_emplace(k);
        if (!inserted) {
            if (repeated_ == RepeatedKeys::Refuse) return fail("duplicate field `" + k + "`");
            it->second = nullptr;
        }
        slot_ = &it->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        // nlohmann prefixes its texts with "[json.exception.parse_error.101] ".
        std::string_view what = ex.what();
        if (!what.empty() && what.front() == '[') {
            const auto close = what.find("] ");
            if (close != std::string_view::npos) what.remove_prefix(close + 2);
        }
        return fail(std::string(what));
    }

    Json take_root() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    bool open(Json::value_t type) {
        if (stack_.size() >= kMaxJsonDepth) return fail("recursion limit exceeded");
        Json* const added = insert(Json(type));
        stack_.push_back(added);
        return true;
    }

    bool put(Json&& value) {
        insert(std::move(value));
        return true;
    }

    // Pointers on the stack stay valid: only the innermost open container
    // grows, and its ancestors are not touched until it closes.
    Json* insert(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            auto& array = parent.get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    RepeatedKeys repeated_;
    Json root_;
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    std::string error_;
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at `i`, or -1 when there is none.
long escaped_unit(std::string_view text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int d = hex_digit(text[k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

}  // namespace

std::string_view replace_lone_surrogates(std::string_view text, std::string& storage) {
    constexpr std::string_view kReplacement = "\\uFFFD";  // as long as the escape it replaces
    bool copied = false;
    std::size_t i = text.find('\\');
    while (i != std::string_view::npos) {
        // `i` is always the start of an escape: escapes are skipped whole.
        std::size_t next = i + 2;
        const long unit = escaped_unit(text, i);
        if (unit >= 0) {
            next = i + 6;
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            const long after = high ? escaped_unit(text, next) : -1;
            if (high && after >= 0xDC00 && after <= 0xDFFF) {
                next += 6;
            } else if (high || low) {
                if (!copied) {
                    storage.assign(text);
                    copied = true;
                }
                storage.replace(i, kReplacement.size(), kReplacement);
            }
        }
        i = next < text.size() ? text.find('\\', next) : std::string_view::npos;
    }
    return copied ? std::string_view(storage) : text;
}

Expected<Json> read_json(std::string_view text, RepeatedKeys repeated) {
    // nlohmann skips a leading byte order mark; it is not JSON white space.
    if (text.starts_with(kUtf8Bom)) {
        return std::unexpected(CoreError::invalid_argument(
            "syntax error while parsing value - byte order mark at line 1, column 1"));
    }
    // nlohmann's lexer takes a NUL byte for the end of input, which would let
    // anything after one through; no JSON text holds a raw NUL anywhere.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(CoreError::invalid_argument(
            "syntax error while parsing value - NUL byte at byte offset " + std::to_string(nul)));
    }
    // Well-formed text takes the fast reader; anything it does not accept is
    // read again by the SAX reader, which alone words every error.
    if (auto value = detail::read_well_formed_json(text, repeated)) return std::move(*value);
    return detail::read_json_sax(text, repeated);
}

Expected<Json> detail::read_json_sax(std::string_view text, RepeatedKeys repeated) {
    std::string storage;
    const std::string_view input = replace_lone_surrogates(text, storage);
    StrictDomBuilder builder(repeated);
    bool ok = false;
    try {
        ok = Json::sax_parse(input.begin(), input.end(), &builder, Json::input_format_t::json,
                             /*strict=*/true);
    } catch (const std::exception& e) {
        return std::unexpected(CoreError::invalid_argument(e.what()));
    }
    if (!ok) {
        std::string message = builder.error();
        if (message.empty()) message = "invalid JSON";
        return std::unexpected(CoreError::invalid_argument(std::move(message)));
    }
    return builder.take_root();
}

std::string write_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace fm::agent_protocol
