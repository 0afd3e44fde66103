// Pieces shared by the decoder implementation files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "encoding/encoding.h"

namespace fm::encoding::detail {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
// The byte value the standard's handlers see once the input has ended.
inline constexpr int kEndOfQueue = -1;

using fm::text::append_utf8;

// The standard's "prepend to stream": the bytes are read again, in the given
// order, before the rest of the input.
inline void give_back(Decoder::State& s, std::initializer_list<std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    // The standard gives back at most three bytes, and only after consuming
    // at least as many; the queue can never hold more than four.
    if (s.pending_count + n > sizeof(s.pending)) return;
    for (std::size_t i = s.pending_count; i-- > 0;) s.pending[i + n] = s.pending[i];
    std::size_t i = 0;
    for (std::uint8_t b : bytes) s.pending[i++] = b;
    s.pending_count = static_cast<std::uint8_t>(s.pending_count + n);
}

// What one call of a decoder handler produced.
struct Step {
    enum Kind : std::uint8_t { Continue, Error, Emit, EmitTwo, Finished };
    Kind kind;
    char32_t first = 0;
    char32_t second = 0;
    static Step cont() { return {Continue}; }
    static Step error() { return {Error}; }
    static Step finished() { return {Finished}; }
    static Step emit(char32_t cp) { return {Emit, cp}; }
    static Step emit_two(char32_t a, char32_t b) { return {EmitTwo, a, b}; }
};

// Runs a byte handler of the standard over the input: given-back bytes first,
// then the input, then (with `last`) end-of-queue until the handler finishes.
//
// With `ascii_when_idle`, runs of ASCII bytes met while the decoder holds no
// partial sequence are copied in bulk: every decoder that sets it maps ASCII
// to itself in that state.
template <bool ascii_when_idle = false, class Handler>
void run_handler(Decoder::State& s, std::string_view input, std::string& out, bool last,
                 Handler&& handler) {
    std::size_t i = 0;
    for (;;) {
        if constexpr (ascii_when_idle) {
            if (s.pending_count == 0 && s.lead == 0 && s.second == 0 && s.third == 0) {
                const std::size_t run = i;
                while (i < input.size() && static_cast<unsigned char>(input[i]) < 0x80) ++i;
                out.append(input.data() + run, i - run);
            }
        }
        int byte;
        if (s.pending_count > 0) {
            byte = s.pending[0];
            for (std::size_t k = 1; k < s.pending_count; ++k) s.pending[k - 1] = s.pending[k];
            --s.pending_count;
        } else if (i < input.size()) {
            byte = static_cast<std::uint8_t>(input[i++]);
        } else if (last) {
            byte = kEndOfQueue;
        } else {
            return;
        }
        const Step step = handler(s, byte);
        switch (step.kind) {
            case Step::Continue:
                break;
            case Step::Error:
                append_utf8(out, kReplacementCharacter);
                break;
            case Step::Emit:
                append_utf8(out, step.first);
                break;
            case Step::EmitTwo:
                append_utf8(out, step.first);
                append_utf8(out, step.second);
                break;
            case Step::Finished:
                return;
        }
    }
}

// Per-family decoding of one piece of input into `out`.
void decode_utf8(Decoder::State& s, std::string_view input, std::string& out, bool last);
void decode_single_byte(Encoding encoding, std::string_view input, std::string& out);
void decode_gb18030(Decoder::State& s, std::string_view input, std::string& out, bool last);
void decode_big5(Decoder::State& s, std::string_view input, std::string& out, bool last);
void decode_euc_jp(Decoder::State& s, std::string_view input, std::string& out, bool last);
void decode_iso_2022_jp(Decoder::State& s, std::string_view input, std::string& out, bool last);
void decode_shift_jis(Decoder::State& s, std::string_view input, std::string& out, bool last);
void decode_euc_kr(Decoder::State& s, std::string_view input, std::string& out, bool last);
void decode_utf16(Decoder::State& s, bool big_endian, std::string_view input, std::string& out,
                  bool last);

// Length of the longest prefix made of whole, valid UTF-8 sequences.
std::size_t valid_utf8_prefix(const unsigned char* p, std::size_t n);

}  // namespace fm::encoding::detail
