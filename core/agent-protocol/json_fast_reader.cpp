// A recursive-descent JSON reader for well-formed text. nlohmann's lexer reads
// one character at a time through a virtual-free but branchy getter and copies
// every string twice; this one scans runs of plain string bytes with a table
// and moves each string into its value once. It gives up on anything it does
// not accept outright and leaves the error (and its text) to the SAX reader.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "agent-protocol/json_reader_internal.h"

namespace fm::agent_protocol::detail {
namespace {

// 1 for a byte that may stand in a string as it is: printable ASCII but '"'
// and '\\'. Everything else (controls, escapes, the end quote, UTF-8 lead and
// trail bytes) leaves the fast loop.
constexpr std::array<std::uint8_t, 256> kPlain = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = 1;
    t['"'] = 0;
    t['\\'] = 0;
    return t;
}();

class FastReader {
  public:
    FastReader(std::string_view text, RepeatedKeys repeated)
        : p_(text.data()), end_(text.data() + text.size()), repeated_(repeated) {}

    std::optional<Json> read() {
        Json out;
        skip_space();
        if (!value(out)) return std::nullopt;
        skip_space();
        if (p_ != end_) return std::nullopt;
        return out;
    }

  private:
    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
        if (std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool value(Json& out) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return object(out);
            case '[':
                return array(out);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = Json(std::move(s));
                return true;
            }
            case 't':
                if (!literal("true")) return false;
                out = Json(true);
                return true;
            case 'f':
                if (!literal("false")) return false;
                out = Json(false);
                return true;
            case 'n':
                if (!literal("null")) return false;
                out = Json(nullptr);
                return true;
            default:
                return number(out);
        }
    }

    // The same limit as the SAX reader: at most kMaxJsonDepth open containers.
    bool enter() {
        if (depth_ >= kMaxJsonDepth) return false;
        ++depth_;
        return true;
    }

    bool object(Json& out) {
        if (!enter()) return false;
        ++p_;
        out = Json(Json::value_t::object);
        auto& members = out.get_ref<Json::object_t&>();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            auto [it, inserted] = members.try_emplace(std::move(key));
            if (!inserted && repeated_ == RepeatedKeys::Refuse) return false;
            if (!value(it->second)) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                skip_space();
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            --depth_;
            return true;
        }
    }

    // The first few elements are read into a small list on the stack, so a
    // short array (the common case) gets one allocation of its exact size
    // instead of a vector grown element by element.
    bool array(Json& out) {
        if (!enter()) return false;
        ++p_;
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            --depth_;
            out = Json(Json::value_t::array);
            return true;
        }
        constexpr std::size_t kShort = 4;
        std::array<Json, kShort> first;
        std::size_t n = 0;
        Json::array_t* items = nullptr;
        for (;;) {
            if (n < kShort) {
                if (!value(first[n])) return false;
            } else {
                if (items == nullptr) {
                    out = Json(Json::value_t::array);
                    items = &out.get_ref<Json::array_t&>();
                    items->reserve(2 * kShort);
                    for (auto& j : first) items->push_back(std::move(j));
                }
                // Filled in place: nothing else touches `items` while the
                // element is read, so the reference stays valid.
                if (!value(items->emplace_back())) return false;
            }
            ++n;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                skip_space();
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            --depth_;
            if (items == nullptr) {
                out = Json(Json::array_t(std::make_move_iterator(first.begin()),
                                         std::make_move_iterator(first.begin() + n)));
            }
            return true;
        }
    }

    static bool trail(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return c >= lo && c <= hi;
    }

    // One UTF-8 sequence of two to four bytes, well formed as RFC 3629 says
    // (no overlong forms, no surrogates, nothing past U+10FFFF), as nlohmann's
    // lexer checks it.
    bool utf8_sequence(std::string& out) {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        const unsigned char c = s[0];
        std::size_t n = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            if (left < 2 || !trail(s[1])) return false;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (left < 3) return false;
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
            if (!trail(s[1], lo, hi) || !trail(s[2])) return false;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (left < 4) return false;
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
            if (!trail(s[1], lo, hi) || !trail(s[2]) || !trail(s[3])) return false;
        } else {
            return false;
        }
        out.append(p_, n);
        p_ += n;
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p_[i];
            std::uint32_t d;
            if (c >= '0' && c <= '9') {
                d = static_cast<std::uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                d = static_cast<std::uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                d = static_cast<std::uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
            out = out << 4 | d;
        }
        p_ += 4;
        return true;
    }

    static void append_code_point(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // A "\u" escape. A surrogate half that is not part of a proper pair reads
    // as U+FFFD, as read_json's replace_lone_surrogates makes it (a high half
    // whose next escape is no low half is replaced alone, and that escape is
    // read on its own).
    bool unicode_escape(std::string& out) {
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            const char* after = p_;
            std::uint32_t low = 0;
            if (end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
                p_ += 2;
                if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                    append_code_point(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                    return true;
                }
            }
            p_ = after;
            cp = 0xFFFD;
        }
        append_code_point(out, cp);
        return true;
    }

    // At the opening quote; leaves p_ after the closing one.
    bool string(std::string& out) {
        ++p_;
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return false;
            out.append(run, static_cast<std::size_t>(p_ - run));
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c == '\\') {
                ++p_;
                if (p_ == end_) return false;
                const char e = *p_++;
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        out += e;
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u':
                        if (!unicode_escape(out)) return false;
                        break;
                    default:
                        return false;
                }
                continue;
            }
            if (c < 0x80) return false;  // a control character
            if (!utf8_sequence(out)) return false;
        }
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // The JSON number grammar; then the value kinds the SAX reader gives:
    // unsigned, signed (negative), or floating ("-0", a fraction, an
    // exponent, or an integer past 64 bits).
    bool number(Json& out) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (integer) {
            if (!negative) {
                std::uint64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    out = Json(v);
                    return true;
                }
            } else {
                std::int64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    // "-0" is no integer of either kind.
                    out = v == 0 ? Json(-0.0) : Json(v);
                    return true;
                }
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        // Overflow and underflow are left to the SAX reader and strtod.
        if (r.ec != std::errc() || r.ptr != p_ || !std::isfinite(d)) return false;
        out = Json(d);
        return true;
    }

    const char* p_;
    const char* end_;
    RepeatedKeys repeated_;
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<Json> read_well_formed_json(std::string_view text, RepeatedKeys repeated) {
    return FastReader(text, repeated).read();
}

}  // namespace fm::agent_protocol::detail
