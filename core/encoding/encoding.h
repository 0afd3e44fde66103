// Character encodings as the WHATWG Encoding Standard defines them: the label
// table that maps a charset name found in mail (MIME parameters, encoded
// words, <meta> tags) to an encoding, and decoders from every encoding to
// UTF-8. Decode only; the core writes nothing but UTF-8.
//
// Decoding never fails: bytes that are not valid in the encoding become
// U+FFFD REPLACEMENT CHARACTER exactly where the standard's decoders put one.
// The output is at most three bytes for each input byte plus three, so a
// caller that bounds its input bounds the output.
//
// Everything here is a pure function or a value type; any thread may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fm::encoding {

// Every encoding of the standard. The single-byte encodings come first, in
// the order of the generated index tables.
enum class Encoding : std::uint8_t {
    Ibm866,
    Iso8859_2,
    Iso8859_3,
    Iso8859_4,
    Iso8859_5,
    Iso8859_6,
    Iso8859_7,
    Iso8859_8,
    Iso8859_8I,
    Iso8859_10,
    Iso8859_13,
    Iso8859_14,
    Iso8859_15,
    Iso8859_16,
    Koi8R,
    Koi8U,
    Macintosh,
    Windows874,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    XMacCyrillic,
    Utf8,
    Gbk,
    Gb18030,
    Big5,
    EucJp,
    Iso2022Jp,
    ShiftJis,
    EucKr,  // also what "windows-949" and "ks_c_5601-1987" name
    Replacement,
    Utf16Be,
    Utf16Le,
    XUserDefined,
};

inline constexpr std::size_t kEncodingCount = 40;

// The standard's "get an encoding": ASCII white space trimmed at both ends,
// ASCII case ignored. nullopt for a label the standard does not know.
std::optional<Encoding> encoding_for_label(std::string_view label);

// The standard's name of the encoding ("windows-1252", "UTF-8", "Shift_JIS").
std::string_view encoding_name(Encoding encoding);

// True for the encodings whose decoder keeps no state beyond one byte
// (the single-byte encodings and x-user-defined).
bool is_single_byte(Encoding encoding);

// Decodes a whole byte string to UTF-8. A byte order mark is decoded like any
// other character (no sniffing, nothing stripped).
std::string decode(Encoding encoding, std::string_view bytes);

// The standard's "decode": a UTF-8, UTF-16BE or UTF-16LE byte order mark at
// the start chooses the encoding and is removed; without one `fallback` is
// used. When `used` is given it receives the encoding that decoded the bytes.
std::string decode_with_bom_sniff(Encoding fallback, std::string_view bytes,
                                  Encoding* used = nullptr);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong
// forms, nothing past U+10FFFF, no truncated sequence at the end).
bool is_valid_utf8(std::string_view bytes);

// A decoder for input that arrives in pieces: a sequence cut between two
// pieces is completed by the next one, so feeding any split of the bytes
// gives the same text as decode() of the whole.
class Decoder {
  public:
    explicit Decoder(Encoding encoding);

    Encoding encoding() const { return encoding_; }

    // Appends the UTF-8 of `bytes` to `out`. With `last` the end of the input
    // is reached: a pending partial sequence becomes U+FFFD and the decoder is
    // back at its start state.
    void decode(std::string_view bytes, std::string& out, bool last = false);

    // Back to the start state, dropping a pending partial sequence.
    void reset();

    // Internal per-decoder state; public only so the decoder functions in the
    // implementation files can share it.
    struct State {
        // Bytes given back to the input by the standard's "prepend" steps,
        // read before the rest of the input; at most three are ever pending.
        std::uint8_t pending[4] = {};
        std::uint8_t pending_count = 0;
        // UTF-8
        std::uint32_t code_point = 0;
        std::uint8_t bytes_needed = 0;
        std::uint8_t bytes_seen = 0;
        std::uint8_t lower = 0x80;
        std::uint8_t upper = 0xBF;
        // Shared by the CJK decoders and UTF-16: the lead byte (0 = none),
        // gb18030's second and third bytes, EUC-JP's jis0212 flag.
        std::uint8_t lead = 0;
        std::uint8_t second = 0;
        std::uint8_t third = 0;
        bool flag = false;
        bool have_lead = false;  // UTF-16: a lead byte is stored (it may be 0)
        std::uint16_t lead_surrogate = 0;
        // ISO-2022-JP
        std::uint8_t state = 0;
        std::uint8_t output_state = 0;
        bool output = false;
        // replacement: the one U+FFFD was written
        bool replaced = false;
    };

  private:
    Encoding encoding_;
    State state_;
};

}  // namespace fm::encoding
