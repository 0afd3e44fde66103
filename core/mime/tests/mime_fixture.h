// Small helpers for writing test messages: lines joined with CRLF.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace fm::mime::testing {

inline std::string crlf(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (const auto line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

}  // namespace fm::mime::testing
