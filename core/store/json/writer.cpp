#include "store/json/writer.h"

#include <charconv>
#include <cmath>

namespace fm::store::json {

namespace {

// Octets of the sequence at `s[i]` (lead byte 0x80 or above): its length
// when well formed, else the negated length of its maximal ill-formed part.
int sequence_at(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    const unsigned b0 = at(0);
    int len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    if (at(1) < lo || at(1) > hi) return -1;
    for (int k = 2; k < len; ++k) {
        if ((at(static_cast<std::size_t>(k)) & 0xC0) != 0x80) return -k;
    }
    return len;
}

}  // namespace

// Texts reach records from servers and files; a byte run that is not UTF-8
// is written as U+FFFD (one per maximal ill-formed part) so that the record
// stays readable by the strict reader.
void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            const int n = sequence_at(s, i);
            if (n > 0) {
                out.append(s.substr(i, static_cast<std::size_t>(n)));
            } else {
                out += "\xEF\xBF\xBD";
            }
            i += static_cast<std::size_t>(n > 0 ? n : -n) - 1;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (u < 0x20) {
            out += "\\u00";
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_.push_back(',');
        first_.back() = false;
    }
}

void Writer::open(char c) {
    before_value();
    out_.push_back(c);
    first_.push_back(true);
}

void Writer::close(char c) {
    first_.pop_back();
    out_.push_back(c);
}

void Writer::key(std::string_view name) {
    before_value();
    append_string(out_, name);
    out_.push_back(':');
    after_key_ = true;
}

void Writer::value_i64(std::int64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::value_u64(std::uint64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::value_f64(double v) {
    before_value();
    if (!std::isfinite(v)) {
        out_ += "null";
        return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::value_bool(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void Writer::value_str(std::string_view v) {
    before_value();
    append_string(out_, v);
}

void Writer::null() {
    before_value();
    out_ += "null";
}

}  // namespace fm::store::json
