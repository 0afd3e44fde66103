// Name conversions that tests use to check keys derived from type names.
#pragma once

#include <string>
#include <string_view>

namespace fm::testing {

// "TlsCertificateInvalid" -> "tls_certificate_invalid"; digits stay.
inline std::string snake_case(std::string_view camel) {
    std::string out;
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            if (!out.empty()) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace fm::testing
