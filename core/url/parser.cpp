// The basic URL parser of the WHATWG URL Standard, one method per state in
// the standard's order. It walks UTF-8 bytes rather than code points: every
// decision is on ASCII, and percent-encoding a code point is percent-encoding
// its bytes, so the results are the same once the input is well-formed UTF-8.
#include <unicode/utf8.h>

#include <algorithm>

#include "base/text.h"
#include "url/url.h"

namespace fm::url {
namespace {

constexpr int kEof = -1;

bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alphanumeric(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
using text::iequals;

bool is_single_dot(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

// The parser's input cleaning: leading and trailing C0 controls and spaces
// go, tabs and newlines anywhere go, ill-formed UTF-8 becomes U+FFFD. Returns
// a view of `input` itself when nothing changes, else of `storage`.
std::string_view clean_input(std::string_view input, std::string& storage) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);

    bool needs_copy = false;
    const auto length = static_cast<int32_t>(input.size());
    for (int32_t i = 0; i < length && !needs_copy;) {
        const auto byte = static_cast<unsigned char>(input[static_cast<std::size_t>(i)]);
        if (byte < 0x80) {
            needs_copy = byte == '\t' || byte == '\n' || byte == '\r';
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(input.data(), i, length, c);
        needs_copy = c < 0;
    }
    if (!needs_copy) return input;

    storage.reserve(input.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(input.data(), i, length, c);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c < 0) {
            storage += "\xEF\xBF\xBD";
        } else {
            storage.append(input.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return storage;
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

class BasicUrlParser {
  public:
    BasicUrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

    ParseResult run() {
        const auto size = static_cast<std::ptrdiff_t>(input_.size());
        for (pointer_ = 0; pointer_ <= size; ++pointer_) {
            const int c =
                pointer_ < size
                    ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                    : kEof;
            if (auto error = step(c)) return std::unexpected(*error);
        }
        return std::move(url_);
    }

  private:
    using Step = std::optional<ParseError>;

    Step step(int c) {
        switch (state_) {
            case State::SchemeStart:
                return scheme_start_state(c);
            case State::Scheme:
                return scheme_state(c);
            case State::NoScheme:
                return no_scheme_state(c);
            case State::SpecialRelativeOrAuthority:
                return special_relative_or_authority_state(c);
            case State::PathOrAuthority:
                return path_or_authority_state(c);
            case State::Relative:
                return relative_state(c);
            case State::RelativeSlash:
                return relative_slash_state(c);
            case State::SpecialAuthoritySlashes:
                return special_authority_slashes_state(c);
            case State::SpecialAuthorityIgnoreSlashes:
                return special_authority_ignore_slashes_state(c);
            case State::Authority:
                return authority_state(c);
            case State::Host:
                return host_state(c);
            case State::Port:
                return port_state(c);
            case State::File:
                return file_state(c);
            case State::FileSlash:
                return file_slash_state(c);
            case State::FileHost:
                return file_host_state(c);
            case State::PathStart:
                return path_start_state(c);
            case State::Path:
                return path_state(c);
            case State::OpaquePath:
                return opaque_path_state(c);
            case State::Query:
                return query_state(c);
            case State::Fragment:
                return fragment_state(c);
        }
        return std::nullopt;
    }

    // The byte at pointer + offset, or kEof past either end.
    int at(std::ptrdiff_t offset) const {
        const std::ptrdiff_t i = pointer_ + offset;
        if (i < 0 || i >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
        return static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]);
    }
    std::string_view remaining_from_pointer() const {
        return input_.substr(static_cast<std::size_t>(pointer_));
    }
    bool special() const { return special_; }
    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special_scheme(url_.scheme);
    }
    PathSegments& segments() { return std::get<PathSegments>(url_.path); }
    const PathSegments& base_segments() const { return std::get<PathSegments>(base_->path); }

    void shorten_path() {
        auto& path = segments();
        if (url_.scheme == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path[0]))
            return;
        if (!path.empty()) path.pop_back();
    }

    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    Step scheme_start_state(int c) {
        if (is_ascii_alpha(c)) {
            buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
            state_ = State::Scheme;
        } else {
            state_ = State::NoScheme;
            --pointer_;
        }
        return std::nullopt;
    }

    Step scheme_state(int c) {
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
            buffer_.push_back(text::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
            set_scheme(std::move(buffer_));
            buffer_.clear();
            if (url_.scheme == "file") {
                state_ = State::File;
            } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
                state_ = State::SpecialRelativeOrAuthority;
            } else if (special()) {
                state_ = State::SpecialAuthoritySlashes;
            } else if (at(1) == '/') {
                state_ = State::PathOrAuthority;
                ++pointer_;
            } else {
                url_.path = OpaquePath();
                state_ = State::OpaquePath;
            }
        } else {
            buffer_.clear();
            state_ = State::NoScheme;
            pointer_ = -1;
        }
        return std::nullopt;
    }

    Step no_scheme_state(int c) {
        if (base_ == nullptr || (base_->has_opaque_path() && c != '#')) {
            return ParseError::MissingSchemeNonRelativeUrl;
        }
        if (base_->has_opaque_path() && c == '#') {
            set_scheme(base_->scheme);
            url_.path = base_->path;
            url_.query = base_->query;
            url_.fragment = std::string();
            state_ = State::Fragment;
        } else if (base_->scheme != "file") {
            state_ = State::Relative;
            --pointer_;
        } else {
            state_ = State::File;
            --pointer_;
        }
        return std::nullopt;
    }

    Step special_relative_or_authority_state(int c) {
        if (c == '/' && at(1) == '/') {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            ++pointer_;
        } else {
            state_ = State::Relative;
            --pointer_;
        }
        return std::nullopt;
    }

    Step path_or_authority_state(int c) {
        if (c == '/') {
            state_ = State::Authority;
        } else {
            state_ = State::Path;
            --pointer_;
        }
        return std::nullopt;
    }

    Step relative_state(int c) {
        set_scheme(base_->scheme);
        if (c == '/' || (special() && c == '\\')) {
            state_ = State::RelativeSlash;
            return std::nullopt;
        }
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
        } else if (c != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
        }
        return std::nullopt;
    }

    Step relative_slash_state(int c) {
        if (special() && (c == '/' || c == '\\')) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            state_ = State::Authority;
        } else {
            copy_authority_from_base();
            state_ = State::Path;
            --pointer_;
        }
        return std::nullopt;
    }

    Step special_authority_slashes_state(int c) {
        if (c == '/' && at(1) == '/') {
            ++pointer_;
        } else {
            --pointer_;
        }
        state_ = State::SpecialAuthorityIgnoreSlashes;
        return std::nullopt;
    }

    Step special_authority_ignore_slashes_state(int c) {
        if (c != '/' && c != '\\') {
            state_ = State::Authority;
            --pointer_;
        }
        return std::nullopt;
    }

    Step authority_state(int c) {
        if (c == '@') {
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (char b : buffer_) {
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                std::string& target = password_token_seen_ ? url_.password : url_.username;
                percent_encode_append(target, std::string_view(&b, 1), EncodeSet::Userinfo);
            }
            buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) return ParseError::HostMissing;
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::Host;
        } else {
            buffer_.push_back(static_cast<char>(c));
        }
        return std::nullopt;
    }

    Step set_host_from_buffer() {
        auto host = host_parse(buffer_, special() ? IsOpaque::No : IsOpaque::Yes);
        if (!host) return host.error();
        url_.host = std::move(*host);
        buffer_.clear();
        return std::nullopt;
    }

    Step host_state(int c) {
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return ParseError::HostMissing;
            if (auto error = set_host_from_buffer()) return error;
            state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --pointer_;
            if (special() && buffer_.empty()) return ParseError::HostMissing;
            if (auto error = set_host_from_buffer()) return error;
            state_ = State::PathStart;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer_.push_back(static_cast<char>(c));
        }
        return std::nullopt;
    }

    Step port_state(int c) {
        if (is_ascii_digit(c)) {
            // Leading zeros are allowed, so count the value, not the digits.
            port_value_ = std::min<std::uint32_t>(
                port_value_ * 10 + static_cast<std::uint32_t>(c - '0'), 0x10000);
            port_digits_ = true;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (port_digits_) {
                if (port_value_ > 0xFFFF) return ParseError::PortOutOfRange;
                const auto port = static_cast<std::uint16_t>(port_value_);
                if (default_port(url_.scheme) == port) {
                    url_.port.reset();
                } else {
                    url_.port = port;
                }
                port_digits_ = false;
                port_value_ = 0;
            }
            state_ = State::PathStart;
            --pointer_;
        } else {
            return ParseError::PortInvalid;
        }
        return std::nullopt;
    }

    Step file_state(int c) {
        set_scheme("file");
        url_.host = EmptyHost{};
        if (c == '/' || c == '\\') {
            state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
                url_.query = std::string();
                state_ = State::Query;
            } else if (c == '#') {
                url_.fragment = std::string();
                state_ = State::Fragment;
            } else if (c != kEof) {
                url_.query.reset();
                if (!starts_with_windows_drive_letter(remaining_from_pointer())) {
                    shorten_path();
                } else {
                    segments().clear();
                }
                state_ = State::Path;
                --pointer_;
            }
        } else {
            state_ = State::Path;
            --pointer_;
        }
        return std::nullopt;
    }

    Step file_slash_state(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::FileHost;
            return std::nullopt;
        }
        if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            const auto& base_path = base_segments();
            if (!starts_with_windows_drive_letter(remaining_from_pointer()) && !base_path.empty() &&
                is_normalized_windows_drive_letter(base_path[0])) {
                segments().push_back(base_path[0]);
            }
        }
        state_ = State::Path;
        --pointer_;
        return std::nullopt;
    }

    Step file_host_state(int c) {
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --pointer_;
            if (is_windows_drive_letter(buffer_)) {
                // The drive letter stays in the buffer and becomes the first
                // path segment.
                state_ = State::Path;
            } else if (buffer_.empty()) {
                url_.host = EmptyHost{};
                state_ = State::PathStart;
            } else {
                auto host = host_parse(buffer_, IsOpaque::No);
                if (!host) return host.error();
                if (const auto* domain = std::get_if<Domain>(&*host);
                    domain && domain->name == "localhost") {
                    *host = EmptyHost{};
                }
                url_.host = std::move(*host);
                buffer_.clear();
                state_ = State::PathStart;
            }
        } else {
            buffer_.push_back(static_cast<char>(c));
        }
        return std::nullopt;
    }

    Step path_start_state(int c) {
        if (special()) {
            state_ = State::Path;
            if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
        } else if (c != kEof) {
            state_ = State::Path;
            if (c != '/') --pointer_;
        }
        return std::nullopt;
    }

    Step path_state(int c) {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
            auto& path = segments();
            if (is_double_dot(buffer_)) {
                shorten_path();
                if (!slash) path.emplace_back();
            } else if (is_single_dot(buffer_) && !slash) {
                path.emplace_back();
            } else if (!is_single_dot(buffer_)) {
                if (url_.scheme == "file" && path.empty() && is_windows_drive_letter(buffer_))
                    buffer_[1] = ':';
                path.push_back(std::move(buffer_));
            }
            buffer_.clear();
            if (c == '?') {
                url_.query = std::string();
                state_ = State::Query;
            }
            if (c == '#') {
                url_.fragment = std::string();
                state_ = State::Fragment;
            }
        } else {
            const char b = static_cast<char>(c);
            percent_encode_append(buffer_, std::string_view(&b, 1), EncodeSet::Path);
        }
        return std::nullopt;
    }

    Step opaque_path_state(int c) {
        auto& path = std::get<OpaquePath>(url_.path);
        if (c == '?') {
            url_.query = std::string();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
        } else if (c == ' ') {
            // A space just before the query or fragment would be trimmed
            // away when the serialization is parsed again.
            const int next = at(1);
            path += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
            const char b = static_cast<char>(c);
            percent_encode_append(path, std::string_view(&b, 1), EncodeSet::C0Control);
        }
        return std::nullopt;
    }

    Step query_state(int c) {
        if (c == '#') {
            url_.fragment = std::string();
            state_ = State::Fragment;
        } else if (c != kEof) {
            const char b = static_cast<char>(c);
            percent_encode_append(*url_.query, std::string_view(&b, 1),
                                  special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return std::nullopt;
    }

    Step fragment_state(int c) {
        if (c != kEof) {
            const char b = static_cast<char>(c);
            percent_encode_append(*url_.fragment, std::string_view(&b, 1), EncodeSet::Fragment);
        }
        return std::nullopt;
    }

    std::string_view input_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    std::ptrdiff_t pointer_ = 0;
    std::string buffer_;
    bool special_ = false;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    std::uint32_t port_value_ = 0;
    bool port_digits_ = false;
};

}  // namespace

ParseResult parse(std::string_view input, const Url* base) {
    if (input.size() > kMaxInputBytes) return std::unexpected(ParseError::InputTooLong);
    std::string storage;
    const std::string_view cleaned = clean_input(input, storage);
    return BasicUrlParser(cleaned, base).run();
}

}  // namespace fm::url
