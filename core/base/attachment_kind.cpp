#include "base/attachment_kind.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <utility>

#include "base/text.h"

namespace fm {
namespace {

using Entry = std::pair<std::string_view, AttachmentKind>;
using K = AttachmentKind;

constexpr Entry kExtensions[] = {
    {"pdf", K::Pdf},          {"jpg", K::Image},           {"jpeg", K::Image},
    {"png", K::Image},        {"gif", K::Image},           {"tif", K::Image},
    {"tiff", K::Image},       {"bmp", K::Image},           {"svg", K::Image},
    {"heic", K::Image},       {"heif", K::Image},          {"webp", K::Image},
    {"avif", K::Image},       {"doc", K::Document},        {"docx", K::Document},
    {"docm", K::Document},    {"dot", K::Document},        {"dotx", K::Document},
    {"odt", K::Document},     {"rtf", K::Document},        {"pages", K::Document},
    {"txt", K::Document},     {"md", K::Document},         {"xls", K::Spreadsheet},
    {"xlsx", K::Spreadsheet}, {"xlsm", K::Spreadsheet},    {"xlsb", K::Spreadsheet},
    {"ods", K::Spreadsheet},  {"numbers", K::Spreadsheet}, {"csv", K::Spreadsheet},
    {"ppt", K::Presentation}, {"pptx", K::Presentation},   {"pptm", K::Presentation},
    {"pps", K::Presentation}, {"ppsx", K::Presentation},   {"odp", K::Presentation},
    {"key", K::Presentation}, {"zip", K::Archive},         {"rar", K::Archive},
    {"7z", K::Archive},       {"gz", K::Archive},          {"tgz", K::Archive},
    {"tar", K::Archive},      {"bz2", K::Archive},         {"xz", K::Archive},
    {"ics", K::Calendar},     {"vcs", K::Calendar},        {"mp3", K::Audio},
    {"m4a", K::Audio},        {"wav", K::Audio},           {"aac", K::Audio},
    {"aif", K::Audio},        {"aiff", K::Audio},          {"ogg", K::Audio},
    {"oga", K::Audio},        {"amr", K::Audio},           {"flac", K::Audio},
    {"opus", K::Audio},       {"mp4", K::Video},           {"mov", K::Video},
    {"m4v", K::Video},        {"avi", K::Video},           {"mkv", K::Video},
    {"wmv", K::Video},        {"mpg", K::Video},           {"webm", K::Video},
};

constexpr Entry kSearchWords[] = {
    {"pdf", K::Pdf},
    {"pdfs", K::Pdf},
    {"bild", K::Image},
    {"bilder", K::Image},
    {"foto", K::Image},
    {"fotos", K::Image},
    {"image", K::Image},
    {"images", K::Image},
    {"photo", K::Image},
    {"photos", K::Image},
    {"picture", K::Image},
    {"pictures", K::Image},
    {"word", K::Document},
    {"document", K::Document},
    {"documents", K::Document},
    {"dokument", K::Document},
    {"dokumente", K::Document},
    {"textdokument", K::Document},
    {"textdokumente", K::Document},
    {"excel", K::Spreadsheet},
    {"tabelle", K::Spreadsheet},
    {"tabellen", K::Spreadsheet},
    {"spreadsheet", K::Spreadsheet},
    {"spreadsheets", K::Spreadsheet},
    {"slides", K::Presentation},
    {"folien", K::Presentation},
    {"keynote", K::Presentation},
    {"powerpoint", K::Presentation},
    {"presentation", K::Presentation},
    {"presentations", K::Presentation},
    {"praesentation", K::Presentation},
    {"praesentationen", K::Presentation},
    {"archiv", K::Archive},
    {"archive", K::Archive},
    {"archives", K::Archive},
    {"calendar", K::Calendar},
    {"kalender", K::Calendar},
    {"einladung", K::Calendar},
    {"einladungen", K::Calendar},
    {"invitation", K::Calendar},
    {"invitations", K::Calendar},
    {"audio", K::Audio},
    {"sound", K::Audio},
    {"music", K::Audio},
    {"musik", K::Audio},
    {"video", K::Video},
    {"videos", K::Video},
    {"film", K::Video},
    {"filme", K::Video},
    {"movie", K::Video},
    {"movies", K::Video},
};

template <std::size_t N>
AttachmentKind look_up(const Entry (&table)[N], std::string_view key) {
    for (const auto& [name, kind] : table) {
        if (name == key) return kind;
    }
    return K::None;
}

std::string_view drop_leading_dots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

AttachmentKind kind_of_media_type(std::string_view media_type) {
    const std::string lowered = text::ascii_lower(text::trim(media_type));
    const std::string_view mt = lowered;
    const auto slash = mt.find('/');
    const std::string_view type = mt.substr(0, slash);
    std::string_view subtype =
        slash == std::string_view::npos ? std::string_view{} : mt.substr(slash + 1);
    subtype = text::trim(subtype.substr(0, subtype.find(';')));

    if (type == "image") return K::Image;
    if (type == "audio") return K::Audio;
    if (type == "video") return K::Video;
    if (type == "text") {
        if (subtype == "csv") return K::Spreadsheet;
        if (subtype == "plain" || subtype == "rtf" || subtype == "markdown") return K::Document;
        if (subtype == "calendar") return K::Calendar;
        return K::None;
    }
    if (type != "application") return K::None;
    if (subtype == "pdf") return K::Pdf;
    for (std::string_view archive : {"zip", "gzip", "x-tar", "vnd.rar", "x-7z-compressed",
                                     "x-rar-compressed", "x-zip-compressed"}) {
        if (subtype == archive) return K::Archive;
    }
    if (starts_with(subtype, "vnd.ms-excel") || contains(subtype, "spreadsheet")) {
        return K::Spreadsheet;
    }
    if (starts_with(subtype, "vnd.ms-powerpoint") || contains(subtype, "presentation")) {
        return K::Presentation;
    }
    if (subtype == "rtf" || subtype == "msword" || subtype == "vnd.oasis.opendocument.text" ||
        contains(subtype, "wordprocessingml")) {
        return K::Document;
    }
    return K::None;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

}  // namespace

AttachmentKind attachment_kind_from_extension(std::string_view extension) {
    return look_up(kExtensions, text::ascii_lower(drop_leading_dots(text::trim(extension))));
}

AttachmentKind attachment_kind_of(std::optional<std::string_view> file_name,
                                  std::string_view media_type) {
    if (file_name) {
        const std::string_view name = text::trim(*file_name);
        const auto dot = name.rfind('.');
        if (dot != std::string_view::npos) {
            const AttachmentKind kind = attachment_kind_from_extension(name.substr(dot + 1));
            if (kind != K::None) return kind;
        }
    }
    return kind_of_media_type(media_type);
}

AttachmentKind attachment_kind_from_search_word(std::string_view word) {
    const std::string_view trimmed = drop_leading_dots(text::trim(word));
    std::string lowered;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    replace_all(lowered, "\xC3\xA4", "ae");  // ä
    replace_all(lowered, "\xC3\xB6", "oe");  // ö
    replace_all(lowered, "\xC3\xBC", "ue");  // ü
    return look_up(kSearchWords, lowered);
}

}  // namespace fm
