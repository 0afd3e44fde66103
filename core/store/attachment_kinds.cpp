#include "store/attachment_kinds.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "store/text_fold.h"

namespace fm::store {
namespace {

struct KindNames {
    std::string_view name;
    std::string_view canonical;
};

// Indexed by the kind's code.
constexpr std::array<KindNames, 9> kKinds{{
    {"pdf", "pdf"},
    {"image", "jpg"},
    {"document", "doc"},
    {"spreadsheet", "xls"},
    {"presentation", "ppt"},
    {"archive", "zip"},
    {"calendar", "ics"},
    {"audio", "mp3"},
    {"video", "mp4"},
}};

// Longer than this, an extension is taken only when the table knows it.
constexpr std::size_t kMaxPlainExtension = 5;

bool ascii_alnum(std::string_view s) {
    for (char c : s) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// Characters, not bytes: a candidate of five accented letters is "1 to 5
// characters" too (and then fails the ASCII test).
std::size_t character_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Whether `s` is one of the table's extensions exactly as written.
bool table_extension(std::string_view s) {
    if (s.empty() || !ascii_alnum(s) || fm::text::ascii_lower(s) != s) return false;
    return attachment_kind_from_extension(s) != AttachmentKind::None;
}

std::optional<std::string> from_file_name(std::string_view file_name) {
    const std::string_view name = unicode_trim(file_name);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view candidate = name.substr(dot + 1);
    const std::size_t length = character_count(candidate);
    if (!((length >= 1 && length <= kMaxPlainExtension) || table_extension(candidate))) {
        return std::nullopt;
    }
    if (!ascii_alnum(candidate)) return std::nullopt;
    return fm::text::ascii_lower(candidate);
}

std::optional<std::string> candidate_of_subtype(std::string_view top, std::string_view subtype) {
    if (subtype == "svg+xml") return "svg";
    if (subtype == "pjpeg" || subtype == "jpeg") return "jpg";
    if (subtype == "plain") return "txt";
    if (subtype == "gzip") return "gz";
    if (subtype == "mpeg") return top == "audio" ? "mp3" : "mpg";
    if (!subtype.empty() && subtype.size() <= kMaxPlainExtension && ascii_alnum(subtype)) {
        return std::string(subtype);
    }
    return std::nullopt;
}

std::optional<std::string> from_mime_type(std::string_view mime_type) {
    const std::string lower = fm::text::ascii_lower(mime_type);
    const auto slash = lower.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string_view view(lower);
    const std::string_view top = fm::text::trim(view.substr(0, slash));
    std::string_view rest = view.substr(slash + 1);
    rest = rest.substr(0, rest.find(';'));
    const std::string_view subtype = fm::text::trim(rest);

    const auto candidate = candidate_of_subtype(top, subtype);
    const AttachmentKind mime_kind = attachment_kind_of(std::nullopt, mime_type);
    if (candidate) {
        if (mime_kind == AttachmentKind::None) return candidate;
        if (attachment_kind_from_extension(*candidate) == mime_kind) return candidate;
    }
    const std::string_view canonical = canonical_extension(mime_kind);
    if (canonical.empty()) return std::nullopt;
    return std::string(canonical);
}

}  // namespace

std::string_view attachment_kind_name(AttachmentKind kind) {
    const auto code = static_cast<std::size_t>(kind);
    return code < kKinds.size() ? kKinds[code].name : std::string_view();
}

std::string_view canonical_extension(AttachmentKind kind) {
    const auto code = static_cast<std::size_t>(kind);
    return code < kKinds.size() ? kKinds[code].canonical : std::string_view();
}

std::uint8_t attachment_kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i].name == name) return static_cast<std::uint8_t>(i);
    }
    return static_cast<std::uint8_t>(AttachmentKind::None);
}

std::optional<std::string> attachment_extension(std::optional<std::string_view> file_name,
                                                std::string_view mime_type) {
    if (file_name) {
        if (auto ext = from_file_name(*file_name)) return ext;
    }
    return from_mime_type(mime_type);
}

}  // namespace fm::store
