// Decoder dispatch, the UTF-16 and replacement decoders, and the one-shot
// entry points.
#include "encoding/decoder_internal.h"
#include "encoding/encoding.h"
#include "encoding/indexes.h"

namespace fm::encoding {
namespace detail {
namespace {

Step utf16_handler(Decoder::State& s, bool big_endian, int byte) {
    if (byte == kEndOfQueue) {
        if (!s.have_lead && s.lead_surrogate == 0) return Step::finished();
        s.have_lead = false;
        s.lead_surrogate = 0;
        return Step::error();
    }
    if (!s.have_lead) {
        s.have_lead = true;
        s.lead = static_cast<std::uint8_t>(byte);
        return Step::cont();
    }
    const auto unit =
        static_cast<std::uint16_t>(big_endian ? (s.lead << 8) | byte : (byte << 8) | s.lead);
    s.have_lead = false;
    if (s.lead_surrogate != 0) {
        const std::uint16_t lead = s.lead_surrogate;
        s.lead_surrogate = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return Step::emit(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        // The unit after an unpaired lead surrogate is read again on its own.
        const auto hi = static_cast<std::uint8_t>(unit >> 8);
        const auto lo = static_cast<std::uint8_t>(unit & 0xFF);
        if (big_endian)
            give_back(s, {hi, lo});
        else
            give_back(s, {lo, hi});
        return Step::error();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        s.lead_surrogate = unit;
        return Step::cont();
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return Step::error();
    return Step::emit(unit);
}

}  // namespace

void decode_utf16(Decoder::State& s, bool big_endian, std::string_view input, std::string& out,
                  bool last) {
    out.reserve(out.size() + input.size());
    run_handler(s, input, out, last, [big_endian](Decoder::State& st, int byte) {
        return utf16_handler(st, big_endian, byte);
    });
}

}  // namespace detail

bool is_single_byte(Encoding encoding) {
    return static_cast<std::size_t>(encoding) < detail::kSingleByteCount ||
           encoding == Encoding::XUserDefined;
}

Decoder::Decoder(Encoding encoding) : encoding_(encoding) {}

void Decoder::reset() {
    state_ = State{};
}

void Decoder::decode(std::string_view bytes, std::string& out, bool last) {
    using namespace detail;
    State& s = state_;
    switch (encoding_) {
        case Encoding::Utf8:
            decode_utf8(s, bytes, out, last);
            break;
        case Encoding::Gbk:
        case Encoding::Gb18030:
            decode_gb18030(s, bytes, out, last);
            break;
        case Encoding::Big5:
            decode_big5(s, bytes, out, last);
            break;
        case Encoding::EucJp:
            decode_euc_jp(s, bytes, out, last);
            break;
        case Encoding::Iso2022Jp:
            decode_iso_2022_jp(s, bytes, out, last);
            break;
        case Encoding::ShiftJis:
            decode_shift_jis(s, bytes, out, last);
            break;
        case Encoding::EucKr:
            decode_euc_kr(s, bytes, out, last);
            break;
        case Encoding::Utf16Be:
        case Encoding::Utf16Le:
            decode_utf16(s, encoding_ == Encoding::Utf16Be, bytes, out, last);
            break;
        case Encoding::Replacement:
            // The whole input, however long, is one error.
            if (!bytes.empty() && !s.replaced) {
                s.replaced = true;
                append_utf8(out, kReplacementCharacter);
            }
            break;
        default:
            if (is_single_byte(encoding_)) {
                decode_single_byte(encoding_, bytes, out);
            } else {
                append_utf8(out, kReplacementCharacter);
            }
            break;
    }
    if (last) reset();
}

std::string decode(Encoding encoding, std::string_view bytes) {
    std::string out;
    if (is_single_byte(encoding)) {
        detail::decode_single_byte(encoding, bytes, out);
        return out;
    }
    Decoder decoder(encoding);
    decoder.decode(bytes, out, true);
    return out;
}

std::string decode_with_bom_sniff(Encoding fallback, std::string_view bytes, Encoding* used) {
    Encoding encoding = fallback;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        encoding = Encoding::Utf8;
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFE\xFF")) {
        encoding = Encoding::Utf16Be;
        bytes.remove_prefix(2);
    } else if (bytes.starts_with("\xFF\xFE")) {
        encoding = Encoding::Utf16Le;
        bytes.remove_prefix(2);
    }
    if (used != nullptr) *used = encoding;
    return decode(encoding, bytes);
}

}  // namespace fm::encoding
