// Percent-encoding and -decoding as the WHATWG URL Standard defines them,
// with its named encode sets. Everything here works on UTF-8 bytes: encoding
// a code point is encoding each of its UTF-8 bytes, so callers may pass any
// byte string. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace fm::url {

// The standard's percent-encode sets. Every set holds C0Control; Fragment
// and SpecialQuery are side branches, and each set from Path on holds the one
// before it (Path holds Query).
enum class EncodeSet {
    C0Control,       // C0 controls and everything above U+007E
    Fragment,        // C0Control + space " < > `
    Query,           // C0Control + space " # < >
    SpecialQuery,    // Query + '
    Path,            // Query + ? ^ ` { }
    Userinfo,        // Path + / : ; = @ [ \ ] |
    Component,       // Userinfo + $ % & + ,
    FormUrlencoded,  // Component + ! ' ( ) ~
};

// Whether `byte` is percent-encoded under `set`.
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, each byte of the set written as "%XX" (upper-case
// hexadecimal), all others copied.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);

// "%" followed by two hexadecimal digits (either case) becomes that byte;
// every other byte, a lone "%" included, is copied. The result is bytes and
// need not be UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace fm::url
