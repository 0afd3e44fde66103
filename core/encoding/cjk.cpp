// The multi-byte decoders of the Encoding Standard for Chinese, Japanese and
// Korean, written from the standard's algorithms over its own indexes. ICU's
// converters differ from the standard in many pointers (Big5's HKSCS
// additions, the Shift_JIS and EUC-JP extensions, windows-949), so the
// standard's algorithm and data are used as they stand.
#include <algorithm>

#include "encoding/decoder_internal.h"
#include "encoding/indexes.h"

namespace fm::encoding::detail {
namespace {

inline bool in_range(int b, int lo, int hi) {
    return b >= lo && b <= hi;
}
inline bool is_ascii(int b) {
    return b >= 0 && b <= 0x7F;
}

template <class T>
char32_t index_lookup(const T* index, std::size_t size, std::size_t pointer) {
    return pointer < size ? static_cast<char32_t>(index[pointer]) : 0;
}

// The standard's "index gb18030 ranges code point"; 0 for null.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
    if (pointer >= 189000) return 0x10000 + pointer - 189000;
    if (pointer == 7457) return 0xE7C7;
    const RangeEntry* begin = kGb18030Ranges;
    const RangeEntry* end = kGb18030Ranges + kGb18030RangesSize;
    const RangeEntry* it = std::upper_bound(
        begin, end, pointer, [](std::uint32_t p, const RangeEntry& e) { return p < e.pointer; });
    if (it == begin) return 0;
    --it;
    return it->code_point + pointer - it->pointer;
}

Step gb18030_handler(Decoder::State& s, int byte) {
    if (byte == kEndOfQueue) {
        if (s.lead == 0 && s.second == 0 && s.third == 0) return Step::finished();
        s.lead = s.second = s.third = 0;
        return Step::error();
    }
    if (s.third != 0) {
        if (!in_range(byte, 0x30, 0x39)) {
            give_back(s, {s.second, s.third, static_cast<std::uint8_t>(byte)});
            s.lead = s.second = s.third = 0;
            return Step::error();
        }
        const std::uint32_t pointer = ((s.lead - 0x81) * (10 * 126 * 10)) +
                                      ((s.second - 0x30) * (10 * 126)) + ((s.third - 0x81) * 10) +
                                      static_cast<std::uint32_t>(byte - 0x30);
        s.lead = s.second = s.third = 0;
        const char32_t cp = gb18030_ranges_code_point(pointer);
        return cp == 0 ? Step::error() : Step::emit(cp);
    }
    if (s.second != 0) {
        if (in_range(byte, 0x81, 0xFE)) {
            s.third = static_cast<std::uint8_t>(byte);
            return Step::cont();
        }
        give_back(s, {s.second, static_cast<std::uint8_t>(byte)});
        s.lead = s.second = 0;
        return Step::error();
    }
    if (s.lead != 0) {
        if (in_range(byte, 0x30, 0x39)) {
            s.second = static_cast<std::uint8_t>(byte);
            return Step::cont();
        }
        const int lead = s.lead;
        s.lead = 0;
        char32_t cp = 0;
        if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE)) {
            const int offset = byte < 0x7F ? 0x40 : 0x41;
            const auto pointer = static_cast<std::size_t>((lead - 0x81) * 190 + (byte - offset));
            cp = index_lookup(kGb18030Index, kGb18030IndexSize, pointer);
        }
        if (cp != 0) return Step::emit(cp);
        if (is_ascii(byte)) give_back(s, {static_cast<std::uint8_t>(byte)});
        return Step::error();
    }
    if (is_ascii(byte)) return Step::emit(static_cast<char32_t>(byte));
    if (byte == 0x80) return Step::emit(0x20AC);
    if (in_range(byte, 0x81, 0xFE)) {
        s.lead = static_cast<std::uint8_t>(byte);
        return Step::cont();
    }
    return Step::error();
}

Step big5_handler(Decoder::State& s, int byte) {
    if (byte == kEndOfQueue) {
        if (s.lead == 0) return Step::finished();
        s.lead = 0;
        return Step::error();
    }
    if (s.lead != 0) {
        const int lead = s.lead;
        s.lead = 0;
        char32_t cp = 0;
        if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0xA1, 0xFE)) {
            const int offset = byte < 0x7F ? 0x40 : 0x62;
            const int pointer = (lead - 0x81) * 157 + (byte - offset);
            // Four pointers stand for a letter with a combining mark.
            switch (pointer) {
                case 1133:
                    return Step::emit_two(0x00CA, 0x0304);
                case 1135:
                    return Step::emit_two(0x00CA, 0x030C);
                case 1164:
                    return Step::emit_two(0x00EA, 0x0304);
                case 1166:
                    return Step::emit_two(0x00EA, 0x030C);
                default:
                    break;
            }
            cp = index_lookup(kBig5Index, kBig5IndexSize, static_cast<std::size_t>(pointer));
        }
        if (cp != 0) return Step::emit(cp);
        if (is_ascii(byte)) give_back(s, {static_cast<std::uint8_t>(byte)});
        return Step::error();
    }
    if (is_ascii(byte)) return Step::emit(static_cast<char32_t>(byte));
    if (in_range(byte, 0x81, 0xFE)) {
        s.lead = static_cast<std::uint8_t>(byte);
        return Step::cont();
    }
    return Step::error();
}

Step euc_jp_handler(Decoder::State& s, int byte) {
    if (byte == kEndOfQueue) {
        if (s.lead == 0) return Step::finished();
        s.lead = 0;
        return Step::error();
    }
    if (s.lead == 0x8E && in_range(byte, 0xA1, 0xDF)) {
        s.lead = 0;
        return Step::emit(0xFF61 - 0xA1 + static_cast<char32_t>(byte));
    }
    if (s.lead == 0x8F && in_range(byte, 0xA1, 0xFE)) {
        s.flag = true;  // the next pair is from JIS X 0212
        s.lead = static_cast<std::uint8_t>(byte);
        return Step::cont();
    }
    if (s.lead != 0) {
        const int lead = s.lead;
        s.lead = 0;
        char32_t cp = 0;
        if (in_range(lead, 0xA1, 0xFE) && in_range(byte, 0xA1, 0xFE)) {
            const auto pointer = static_cast<std::size_t>((lead - 0xA1) * 94 + byte - 0xA1);
            cp = s.flag ? index_lookup(kJis0212Index, kJis0212IndexSize, pointer)
                        : index_lookup(kJis0208Index, kJis0208IndexSize, pointer);
        }
        s.flag = false;
        if (cp != 0) return Step::emit(cp);
        if (is_ascii(byte)) give_back(s, {static_cast<std::uint8_t>(byte)});
        return Step::error();
    }
    if (is_ascii(byte)) return Step::emit(static_cast<char32_t>(byte));
    if (byte == 0x8E || byte == 0x8F || in_range(byte, 0xA1, 0xFE)) {
        s.lead = static_cast<std::uint8_t>(byte);
        return Step::cont();
    }
    return Step::error();
}

// ISO-2022-JP decoder states.
enum Iso2022JpState : std::uint8_t {
    Ascii,
    Roman,
    Katakana,
    LeadByte,
    TrailByte,
    EscapeStart,
    Escape
};

Step iso_2022_jp_handler(Decoder::State& s, int byte) {
    const bool end = byte == kEndOfQueue;
    switch (s.state) {
        case Ascii:
        case Roman:
        case Katakana:
        case LeadByte:
            if (byte == 0x1B) {
                s.state = EscapeStart;
                return Step::cont();
            }
            if (end) return Step::finished();
            if (s.state == Ascii) {
                s.output = false;
                if (is_ascii(byte) && byte != 0x0E && byte != 0x0F)
                    return Step::emit(static_cast<char32_t>(byte));
                return Step::error();
            }
            if (s.state == Roman) {
                s.output = false;
                if (byte == 0x5C) return Step::emit(0x00A5);
                if (byte == 0x7E) return Step::emit(0x203E);
                if (is_ascii(byte) && byte != 0x0E && byte != 0x0F)
                    return Step::emit(static_cast<char32_t>(byte));
                return Step::error();
            }
            if (s.state == Katakana) {
                s.output = false;
                if (in_range(byte, 0x21, 0x5F))
                    return Step::emit(0xFF61 - 0x21 + static_cast<char32_t>(byte));
                return Step::error();
            }
            s.output = false;  // LeadByte
            if (in_range(byte, 0x21, 0x7E)) {
                s.lead = static_cast<std::uint8_t>(byte);
                s.state = TrailByte;
                return Step::cont();
            }
            return Step::error();
        case TrailByte:
            if (byte == 0x1B) {
                s.state = EscapeStart;
                return Step::error();
            }
            if (end) {
                // End-of-queue is read again in the lead-byte state.
                s.state = LeadByte;
                return Step::error();
            }
            s.state = LeadByte;
            if (in_range(byte, 0x21, 0x7E)) {
                const auto pointer = static_cast<std::size_t>((s.lead - 0x21) * 94 + byte - 0x21);
                const char32_t cp = index_lookup(kJis0208Index, kJis0208IndexSize, pointer);
                return cp == 0 ? Step::error() : Step::emit(cp);
            }
            return Step::error();
        case EscapeStart:
            if (byte == 0x24 || byte == 0x28) {
                s.lead = static_cast<std::uint8_t>(byte);
                s.state = Escape;
                return Step::cont();
            }
            if (!end) give_back(s, {static_cast<std::uint8_t>(byte)});
            s.output = false;
            s.state = s.output_state;
            return Step::error();
        case Escape: {
            const int lead = s.lead;
            s.lead = 0;
            int next = -1;
            if (lead == 0x28 && byte == 0x42)
                next = Ascii;
            else if (lead == 0x28 && byte == 0x4A)
                next = Roman;
            else if (lead == 0x28 && byte == 0x49)
                next = Katakana;
            else if (lead == 0x24 && (byte == 0x40 || byte == 0x42))
                next = LeadByte;
            if (next >= 0) {
                s.state = s.output_state = static_cast<std::uint8_t>(next);
                const bool was_output = s.output;
                s.output = true;
                return was_output ? Step::error() : Step::cont();
            }
            if (end)
                give_back(s, {static_cast<std::uint8_t>(lead)});
            else
                give_back(s, {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(byte)});
            s.output = false;
            s.state = s.output_state;
            return Step::error();
        }
        default:
            s.state = Ascii;
            return Step::error();
    }
}

Step shift_jis_handler(Decoder::State& s, int byte) {
    if (byte == kEndOfQueue) {
        if (s.lead == 0) return Step::finished();
        s.lead = 0;
        return Step::error();
    }
    if (s.lead != 0) {
        const int lead = s.lead;
        s.lead = 0;
        char32_t cp = 0;
        if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFC)) {
            const int offset = byte < 0x7F ? 0x40 : 0x41;
            const int lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
            const int pointer = (lead - lead_offset) * 188 + byte - offset;
            // The end-user-defined area maps onto the Private Use Area.
            if (in_range(pointer, 8836, 10715))
                return Step::emit(0xE000 - 8836 + static_cast<char32_t>(pointer));
            cp = index_lookup(kJis0208Index, kJis0208IndexSize, static_cast<std::size_t>(pointer));
        }
        if (cp != 0) return Step::emit(cp);
        if (is_ascii(byte)) give_back(s, {static_cast<std::uint8_t>(byte)});
        return Step::error();
    }
    if (is_ascii(byte) || byte == 0x80) return Step::emit(static_cast<char32_t>(byte));
    if (in_range(byte, 0xA1, 0xDF)) return Step::emit(0xFF61 - 0xA1 + static_cast<char32_t>(byte));
    if (in_range(byte, 0x81, 0x9F) || in_range(byte, 0xE0, 0xFC)) {
        s.lead = static_cast<std::uint8_t>(byte);
        return Step::cont();
    }
    return Step::error();
}

Step euc_kr_handler(Decoder::State& s, int byte) {
    if (byte == kEndOfQueue) {
        if (s.lead == 0) return Step::finished();
        s.lead = 0;
        return Step::error();
    }
    if (s.lead != 0) {
        const int lead = s.lead;
        s.lead = 0;
        char32_t cp = 0;
        if (in_range(byte, 0x41, 0xFE)) {
            const auto pointer = static_cast<std::size_t>((lead - 0x81) * 190 + (byte - 0x41));
            cp = index_lookup(kEucKrIndex, kEucKrIndexSize, pointer);
        }
        if (cp != 0) return Step::emit(cp);
        if (is_ascii(byte)) give_back(s, {static_cast<std::uint8_t>(byte)});
        return Step::error();
    }
    if (is_ascii(byte)) return Step::emit(static_cast<char32_t>(byte));
    if (in_range(byte, 0x81, 0xFE)) {
        s.lead = static_cast<std::uint8_t>(byte);
        return Step::cont();
    }
    return Step::error();
}

}  // namespace

void decode_gb18030(Decoder::State& s, std::string_view in, std::string& out, bool last) {
    run_handler<true>(s, in, out, last, gb18030_handler);
}
void decode_big5(Decoder::State& s, std::string_view in, std::string& out, bool last) {
    run_handler<true>(s, in, out, last, big5_handler);
}
void decode_euc_jp(Decoder::State& s, std::string_view in, std::string& out, bool last) {
    run_handler<true>(s, in, out, last, euc_jp_handler);
}
void decode_iso_2022_jp(Decoder::State& s, std::string_view in, std::string& out, bool last) {
    run_handler(s, in, out, last, iso_2022_jp_handler);
}
void decode_shift_jis(Decoder::State& s, std::string_view in, std::string& out, bool last) {
    run_handler<true>(s, in, out, last, shift_jis_handler);
}
void decode_euc_kr(Decoder::State& s, std::string_view in, std::string& out, bool last) {
    run_handler<true>(s, in, out, last, euc_kr_handler);
}

}  // namespace fm::encoding::detail
