#include "imap/search.h"

#include <algorithm>

#include "imap/date.h"

namespace fm::imap::search {
namespace {

bool non_ascii(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

using command::Command;
using command::push_raw;
using command::write_quoted_arg;
using command::write_string_arg;

Command keyword_then(Command c, const char* kw) {
    return push_raw(std::move(c), kw);
}

}  // namespace

bool needs_charset(const SearchKey& k) {
    using K = SearchKey::Kind;
    switch (k.kind) {
        case K::Keyword:
        case K::Subject:
        case K::From:
        case K::To:
        case K::Cc:
        case K::Body:
        case K::Text:
        case K::GmailRaw:
            return non_ascii(k.text);
        case K::Header:
            return non_ascii(k.text) || non_ascii(k.value);
        case K::Not:
        case K::Or:
        case K::And:
            return std::any_of(k.keys.begin(), k.keys.end(),
                               [](const SearchKey& c) { return needs_charset(c); });
        default:
            return false;
    }
}

Command write_key(Command c, const SearchKey& k) {
    using K = SearchKey::Kind;
    auto number = [&](const char* kw, std::uint64_t n) {
        return push_raw(std::move(c), kw + std::to_string(n));
    };
    auto date = [&](const char* kw) {
        return push_raw(std::move(c), kw + date::format_date(k.instant));
    };
    auto quoted = [&](const char* kw) {
        return write_quoted_arg(keyword_then(std::move(c), kw), k.text);
    };
    switch (k.kind) {
        case K::All:
            return push_raw(std::move(c), "ALL");
        case K::Uid:
            return push_raw(std::move(c), "UID " + uidset::to_string(k.uids));
        case K::Seen:
            return push_raw(std::move(c), "SEEN");
        case K::Unseen:
            return push_raw(std::move(c), "UNSEEN");
        case K::Flagged:
            return push_raw(std::move(c), "FLAGGED");
        case K::Unflagged:
            return push_raw(std::move(c), "UNFLAGGED");
        case K::Deleted:
            return push_raw(std::move(c), "DELETED");
        case K::Undeleted:
            return push_raw(std::move(c), "UNDELETED");
        case K::Answered:
            return push_raw(std::move(c), "ANSWERED");
        case K::Draft:
            return push_raw(std::move(c), "DRAFT");
        case K::Keyword:
            return write_string_arg(keyword_then(std::move(c), "KEYWORD "), k.text);
        case K::Since:
            return date("SINCE ");
        case K::Before:
            return date("BEFORE ");
        case K::On:
            return date("ON ");
        case K::SentSince:
            return date("SENTSINCE ");
        case K::Larger:
            return number("LARGER ", k.number);
        case K::Smaller:
            return number("SMALLER ", k.number);
        case K::Header:
            c = write_string_arg(keyword_then(std::move(c), "HEADER "), k.text);
            return write_quoted_arg(push_raw(std::move(c), " "), k.value);
        case K::Subject:
            return quoted("SUBJECT ");
        case K::From:
            return quoted("FROM ");
        case K::To:
            return quoted("TO ");
        case K::Cc:
            return quoted("CC ");
        case K::Body:
            return quoted("BODY ");
        case K::Text:
            return quoted("TEXT ");
        case K::ModSeq:
            return number("MODSEQ ", k.number);
        case K::GmailRaw:
            return quoted("X-GM-RAW ");
        case K::GmailMsgId:
            return number("X-GM-MSGID ", k.number);
        case K::GmailThreadId:
            return number("X-GM-THRID ", k.number);
        case K::Not:
            c = push_raw(std::move(c), "NOT ");
            return k.keys.empty() ? std::move(c) : write_key(std::move(c), k.keys[0]);
        case K::Or:
            c = push_raw(std::move(c), "OR ");
            if (k.keys.size() >= 2) {
                c = write_key(std::move(c), k.keys[0]);
                c = write_key(push_raw(std::move(c), " "), k.keys[1]);
            }
            return c;
        case K::And:
            c = push_raw(std::move(c), "(");
            for (std::size_t i = 0; i < k.keys.size(); ++i) {
                if (i > 0) c = push_raw(std::move(c), " ");
                c = write_key(std::move(c), k.keys[i]);
            }
            return push_raw(std::move(c), ")");
    }
    return c;
}

}  // namespace fm::imap::search

namespace fm::imap::command {
Command uid_search_command(const search::SearchKey& criteria) {
    Command c = Command::with_text("UID SEARCH", "UID SEARCH ");
    if (search::needs_charset(criteria)) c = push_raw(std::move(c), "CHARSET UTF-8 ");
    return search::write_key(std::move(c), criteria);
}
}  // namespace fm::imap::command
