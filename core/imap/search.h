// UID SEARCH criteria as a tree of keys, and the one builder that turns a tree
// into a UID SEARCH command (with CHARSET UTF-8 when any text is non-ASCII).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imap/command.h"
#include "imap/uid_set.h"

namespace fm::imap::search {

struct SearchKey {
    enum class Kind : std::uint8_t {
        All,
        Uid,
        Seen,
        Unseen,
        Flagged,
        Unflagged,
        Deleted,
        Undeleted,
        Answered,
        Draft,
        Keyword,
        Since,
        Before,
        On,
        SentSince,
        Larger,
        Smaller,
        Header,
        Subject,
        From,
        To,
        Cc,
        Body,
        Text,
        ModSeq,
        GmailRaw,
        GmailMsgId,
        GmailThreadId,
        Not,
        Or,
        And,
    };
    Kind kind = Kind::All;
    UidSet uids;                  // Uid
    std::string text;             // Keyword, Header (field name), Subject ... Text, GmailRaw
    std::string value;            // Header
    std::int64_t instant = 0;     // Since, Before, On, SentSince
    std::uint64_t number = 0;     // Larger, Smaller, ModSeq, GmailMsgId, GmailThreadId
    std::vector<SearchKey> keys;  // Not (one), Or (two), And (any)

    static SearchKey simple(Kind k) {
        SearchKey key;
        key.kind = k;
        return key;
    }
    static SearchKey uid(UidSet set) {
        SearchKey key = simple(Kind::Uid);
        key.uids = std::move(set);
        return key;
    }
    static SearchKey with_text(Kind k, std::string t) {
        SearchKey key = simple(k);
        key.text = std::move(t);
        return key;
    }
    static SearchKey header(std::string name, std::string v) {
        SearchKey key = with_text(Kind::Header, std::move(name));
        key.value = std::move(v);
        return key;
    }
    static SearchKey date(Kind k, std::int64_t instant) {
        SearchKey key = simple(k);
        key.instant = instant;
        return key;
    }
    static SearchKey with_number(Kind k, std::uint64_t n) {
        SearchKey key = simple(k);
        key.number = n;
        return key;
    }
    static SearchKey negate(SearchKey k) {
        SearchKey key = simple(Kind::Not);
        key.keys.push_back(std::move(k));
        return key;
    }
    static SearchKey either(SearchKey a, SearchKey b) {
        SearchKey key = simple(Kind::Or);
        key.keys.push_back(std::move(a));
        key.keys.push_back(std::move(b));
        return key;
    }
    static SearchKey all_of(std::vector<SearchKey> keys) {
        SearchKey key = simple(Kind::And);
        key.keys = std::move(keys);
        return key;
    }
};

bool needs_charset(const SearchKey& criteria);
command::Command write_key(command::Command c, const SearchKey& criteria);

}  // namespace fm::imap::search

namespace fm::imap::command {
Command uid_search_command(const search::SearchKey& criteria);
}  // namespace fm::imap::command
