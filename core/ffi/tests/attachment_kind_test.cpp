#include "base/attachment_kind.h"

#include <gtest/gtest.h>

namespace fm {
namespace {

using K = AttachmentKind;

TEST(AttachmentKind, ByExtension) {
    struct Row {
        std::string_view extension;
        K kind;
    };
    const Row rows[] = {
        {"  ..PDF ", K::Pdf},     {"pdf", K::Pdf},    {"pdfs", K::None},
        {"htm", K::None},         {"html", K::None},  {"numbers", K::Spreadsheet},
        {"key", K::Presentation}, {"7z", K::Archive}, {"ICS", K::Calendar},
        {"opus", K::Audio},       {"webm", K::Video}, {"HEIC", K::Image},
        {"md", K::Document},      {"", K::None},      {".", K::None},
        {"p df", K::None},        {"pdf.", K::None},
    };
    for (const auto& r : rows)
        EXPECT_EQ(attachment_kind_from_extension(r.extension), r.kind) << r.extension;
}

TEST(AttachmentKind, ByFileNameThenMediaType) {
    struct Row {
        std::optional<std::string_view> name;
        std::string_view media_type;
        K kind;
    };
    const Row rows[] = {
        {"backup.tar.gz", "application/pdf", K::Archive},
        {"README", "text/plain; charset=utf-8", K::Document},
        {std::nullopt, "text/plain", K::Document},
        {"sheet.weird", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
         K::Spreadsheet},
        {"deck.weird", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
         K::Presentation},
        {"letter.weird", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         K::Document},
        {std::nullopt, "image/svg+xml", K::Image},
        {std::nullopt, "application/json", K::None},
        {std::nullopt, "message/rfc822", K::None},
        {std::nullopt, "multipart/mixed", K::None},
        {std::nullopt, "TEXT/CSV", K::Spreadsheet},
        {std::nullopt, "application/vnd.oasis.opendocument.spreadsheet", K::Spreadsheet},
        {std::nullopt, "application/vnd.oasis.opendocument.presentation", K::Presentation},
        {std::nullopt, "application/vnd.oasis.opendocument.text", K::Document},
        {std::nullopt, "application/vnd.oasis.opendocument.text-template", K::None},
        {std::nullopt, "application/x-zip", K::None},
        {std::nullopt, "application/octet-stream", K::None},
        {std::nullopt, "text/html", K::None},
        {std::nullopt, "text/x-vcalendar", K::None},
        {std::nullopt, "application/pdf; name=\"a.bin\"", K::Pdf},
        {std::nullopt, "application/vnd.ms-excel.sheet.macroEnabled.12", K::Spreadsheet},
        {std::nullopt, "application/vnd.ms-powerpoint", K::Presentation},
        {std::nullopt, "application/msword", K::Document},
        {std::nullopt, "  video  ", K::Video},
        {std::nullopt, "", K::None},
        {"photo.JPG", "application/octet-stream", K::Image},
        {"no-extension", "application/zip", K::Archive},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(attachment_kind_of(r.name, r.media_type), r.kind)
            << r.name.value_or("(none)") << " " << r.media_type;
    }
}

TEST(AttachmentKind, BySearchWord) {
    struct Row {
        std::string_view word;
        K kind;
    };
    const Row rows[] = {
        {"Pr\xC3\xA4sentationen", K::Presentation},  // Präsentationen
        {"PR\xC3\x84SENTATION", K::Presentation},    // PRÄSENTATION: Unicode lower-casing
        {"  Bilder  ", K::Image},
        {"..bild", K::Image},
        {"pdfs", K::Pdf},
        {"zip", K::None},
        {"mp3", K::None},
        {"doc", K::None},
        {"invite", K::None},
        {"Einladungen", K::Calendar},
        {"MUSIK", K::Audio},
        {"", K::None},
    };
    for (const auto& r : rows)
        EXPECT_EQ(attachment_kind_from_search_word(r.word), r.kind) << r.word;
}

TEST(AttachmentKind, StoredNumbers) {
    EXPECT_EQ(static_cast<int>(K::Pdf), 0);
    EXPECT_EQ(static_cast<int>(K::Video), 8);
    EXPECT_EQ(static_cast<int>(K::None), 255);
}

}  // namespace
}  // namespace fm
