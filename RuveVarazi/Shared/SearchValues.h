// The values the search interface, the main window's search column, the
// command palette and the reader's attachment hits speak in: the request
// handed to the core (SearchRequest with its SearchFilter operators), what a
// local hit matched (SearchFields, SearchHit), highlighted snippets, hits in
// attachment text, and the answer of a search run on the mail server
// (ServerHits); with the functions that count a result on screen and choose
// the server hits worth showing.
//
// Immutable copies used on the main thread; the functions are pure.
#pragma once

#include <QLocale>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ffi/host_records.h"

namespace fm::ui {

// One search operator; the core's filter enumeration has the same eleven
// cases in the same order with the same payloads.
struct SearchFilter {
    struct From {
        QString text;
        friend bool operator==(const From&, const From&) = default;
    };
    struct To {
        QString text;
        friend bool operator==(const To&, const To&) = default;
    };
    struct Subject {
        QString text;
        friend bool operator==(const Subject&, const Subject&) = default;
    };
    struct HasAttachment {
        friend bool operator==(const HasAttachment&, const HasAttachment&) = default;
    };
    struct File {
        QString kind;  // an attachment kind or file-name extension
        friend bool operator==(const File&, const File&) = default;
    };
    struct Unread {
        friend bool operator==(const Unread&, const Unread&) = default;
    };
    struct Flagged {
        friend bool operator==(const Flagged&, const Flagged&) = default;
    };
    struct Account {
        std::int64_t id = 0;
        friend bool operator==(const Account&, const Account&) = default;
    };
    struct Mailbox {
        std::int64_t id = 0;
        friend bool operator==(const Mailbox&, const Mailbox&) = default;
    };
    struct After {
        std::int64_t seconds = 0;  // since 1970
        friend bool operator==(const After&, const After&) = default;
    };
    struct Before {
        std::int64_t seconds = 0;
        friend bool operator==(const Before&, const Before&) = default;
    };
    std::variant<From, To, Subject, HasAttachment, File, Unread, Flagged, Account, Mailbox, After, Before> value;

    friend bool operator==(const SearchFilter&, const SearchFilter&) = default;
};

struct SearchRequest {
    QString text;
    std::vector<SearchFilter> filters;
    bool includeTrashAndJunk = false;
    bool localOnly = false;

    // No filter and a text of only spaces and tabs (line breaks count as
    // text).
    bool isEmpty() const;

    friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// The parts of a message a search matched; the bits of the core's hit record.
struct SearchFields {
    std::uint8_t rawValue = 0;

    static constexpr std::uint8_t subject = 1;
    static constexpr std::uint8_t from = 2;
    static constexpr std::uint8_t recipients = 4;
    static constexpr std::uint8_t body = 8;
    static constexpr std::uint8_t attachment = 16;
    static constexpr std::uint8_t imageText = 32;

    bool contains(std::uint8_t member) const { return (rawValue & member) == member; }
    friend bool operator==(const SearchFields&, const SearchFields&) = default;
};

// One local hit; the core's match quality is not kept.
struct SearchHit {
    std::int64_t messageID = 0;
    SearchFields matched;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// A snippet with the ranges to highlight, in UTF-16 code units.
struct HighlightedText {
    struct Range {
        std::int64_t location = 0;
        std::int64_t length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    QString text;
    std::vector<Range> ranges;
    friend bool operator==(const HighlightedText&, const HighlightedText&) = default;
};

// A hit inside an attachment's extracted text. The last two flags are the
// core's first two flags of its attachment hit, in its order: matched by file
// name or type, matched in the attachment's text.
struct AttachmentHit {
    QString partID;
    QString filename;
    std::optional<std::int64_t> page;
    bool ocr = false;
    bool matchedName = false;
    bool matchedText = false;
    friend bool operator==(const AttachmentHit&, const AttachmentHit&) = default;
};

// The answer of a search run on the mail server.
struct ServerHits {
    std::uint64_t total = 0;
    std::vector<std::int64_t> messageIDs;
    bool complete = false;
    bool timedOut = false;
    bool truncated = false;
    std::int64_t fetched = 0;
    std::int64_t toFetch = 0;

    static ServerHits fromCore(const ffi::FfiServerHits& hits);
    friend bool operator==(const ServerHits&, const ServerHits&) = default;
};

// The count line of a local result: "search.results.capped %@" (or the
// "conversation." form) with the loaded number grouped in `locale` and "+"
// when fewer hits were loaded than `total`, else "search.results %lld" with
// the total.
QString searchResultsText(bool inConversation, const QLocale& locale, std::span<const SearchHit> hits,
                          std::span<const SearchHit> otherHits, std::int64_t total);
// The same count without words.
QString searchCountText(const QLocale& locale, std::span<const SearchHit> hits, std::span<const SearchHit> otherHits,
                        std::int64_t total);
// The server ids worth adding below the local hits: all of them while the
// local result is incomplete, else those that are no local hit, in order.
std::vector<std::int64_t> serverOnlyIDs(std::span<const std::int64_t> serverIDs, std::span<const SearchHit> hits,
                                        std::span<const SearchHit> otherHits, std::int64_t total);

}  // namespace fm::ui

template <>
struct std::hash<fm::ui::SearchFilter> {
    std::size_t operator()(const fm::ui::SearchFilter& f) const noexcept;
};
template <>
struct std::hash<fm::ui::SearchRequest> {
    std::size_t operator()(const fm::ui::SearchRequest& r) const noexcept;
};
template <>
struct std::hash<fm::ui::SearchFields> {
    std::size_t operator()(const fm::ui::SearchFields& f) const noexcept { return f.rawValue; }
};
template <>
struct std::hash<fm::ui::SearchHit> {
    std::size_t operator()(const fm::ui::SearchHit& h) const noexcept;
};
