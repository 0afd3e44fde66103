#include "sync/fetch_map.h"

#include <gtest/gtest.h>

#include "encoding/encoding.h"
#include "imap/flags.h"
#include "imap/reader.h"
#include "sync/state_message.h"

namespace fm::sync::map {
namespace {

using imap::wire::BodyPart;
using imap::wire::FetchRecord;

// A record as the response reader makes it from one FETCH line; literals are
// written as {n}\r\n followed by their bytes.
FetchRecord fetch(std::string_view frame) {
    auto response = imap::wire::read_response(frame);
    if (!response) {
        ADD_FAILURE() << "unreadable: " << frame;
        return {};
    }
    auto* untagged = std::get_if<imap::wire::Untagged>(&*response);
    auto* f = untagged ? std::get_if<imap::wire::Fetch>(untagged) : nullptr;
    if (!f || !f->record) {
        ADD_FAILURE() << "not a FETCH: " << frame;
        return {};
    }
    return std::move(*f->record);
}

std::string literal(std::string_view bytes) {
    return "{" + std::to_string(bytes.size()) + "}\r\n" + std::string(bytes);
}

FetchRecord with_header(std::string_view header) {
    return fetch("* 1 FETCH (UID 7 BODY[HEADER.FIELDS (X)] " + literal(header) + ")\r\n");
}

TEST(FetchMapTest, MapsAFullRecord) {
    std::string header =
        "References: <a@x> <b@x>\r\nIn-Reply-To: <b@x>\r\nList-Id: Team <team.example.org>\r\n\r\n";
    auto record = fetch(
        "* 12 FETCH (UID 345 MODSEQ (99) X-GM-MSGID 111 X-GM-THRID 222 FLAGS (\\Seen \\Flagged "
        "custom) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 4286 ENVELOPE (\"Wed, 17 "
        "Jul 1996 02:23:25 -0700 (PDT)\" \"=?utf-8?q?Gr=C3=BC=C3=9Fe?=\" ((\"Terry Gray\" NIL "
        "\"gray\" \"cac.washington.edu\")) NIL NIL ((NIL NIL \"imap\" \"cac.washington.edu\")(NIL "
        "NIL \"team\" NIL)(NIL NIL NIL NIL)) ((NIL NIL \"cc\" \"x.org\")) NIL NIL "
        "\"<B27397-0100000@cac.washington.edu>\") BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" "
        "\"US-ASCII\") NIL NIL \"7BIT\" 3028 92)(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL "
        "\"BASE64\" 100 NIL NIL NIL) \"MIXED\") BODY[HEADER.FIELDS (REFERENCES)] " +
        literal(header) + ")\r\n");
    auto m = message_from_fetch(record, std::vector<std::int64_t>{4, 5});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uid, 345u);
    EXPECT_EQ(m->modseq, 99u);
    EXPECT_EQ(m->gm_msgid, 111u);
    EXPECT_EQ(m->gm_thrid, 222u);
    EXPECT_EQ(m->flags, imap::wire::flag_bits::kSeen | imap::wire::flag_bits::kFlagged);
    EXPECT_EQ(m->subject, "Grüße");
    ASSERT_TRUE(m->from);
    EXPECT_EQ(m->from->name, "Terry Gray");
    EXPECT_EQ(m->from->addr, "gray@cac.washington.edu");
    ASSERT_EQ(m->to.size(), 1u);  // the group markers are dropped
    EXPECT_EQ(m->to[0].addr, "imap@cac.washington.edu");
    EXPECT_EQ(m->to[0].name, "");
    EXPECT_EQ(m->cc.size(), 1u);
    EXPECT_EQ(m->message_id, "B27397-0100000@cac.washington.edu");
    EXPECT_EQ(m->in_reply_to, "b@x");
    EXPECT_EQ(m->references, (std::vector<std::string>{"a@x", "b@x"}));
    EXPECT_EQ(m->date, 837595405);
    EXPECT_EQ(m->received, 837596665);
    EXPECT_EQ(m->size, 4286u);
    EXPECT_TRUE(m->has_attachments);
    EXPECT_EQ(m->labels, (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(m->snippet, "");
    EXPECT_EQ(m->spam_band, 0);
    EXPECT_FALSE(m->risk_checked);
}

TEST(FetchMapTest, MissingItemsGiveEmptyValues) {
    auto bare = fetch("* 1 FETCH (UID 9)\r\n");
    auto m = message_from_fetch(bare, std::nullopt);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uid, 9u);
    EXPECT_EQ(m->date, 0);
    EXPECT_EQ(m->received, 0);
    EXPECT_EQ(m->flags, 0u);
    EXPECT_EQ(m->size, 0u);
    EXPECT_FALSE(m->from);
    EXPECT_FALSE(m->has_attachments);
    EXPECT_FALSE(m->labels);
    EXPECT_FALSE(message_from_fetch(fetch("* 1 FETCH (FLAGS (\\Seen))\r\n"), std::nullopt));
}

TEST(FetchMapTest, DatesFallBackToTheInternalDate) {
    // The epoch itself is not a date; nor is an unreadable one.
    for (std::string_view date : {"Thu, 1 Jan 1970 00:00:00 +0000", "not a date"}) {
        std::string env = "ENVELOPE (\"" + std::string(date) +
                          "\" NIL NIL NIL NIL NIL NIL NIL NIL NIL)";
        auto m = message_from_fetch(fetch("* 1 FETCH (UID 1 " + env + ")\r\n"), std::nullopt);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->date, 0) << date;
        EXPECT_EQ(m->received, 0);
        m = message_from_fetch(
            fetch("* 1 FETCH (UID 1 INTERNALDATE \"01-Jan-2020 00:00:00 +0000\" " + env + ")\r\n"),
            std::nullopt);
        EXPECT_EQ(m->date, 1577836800) << date;
    }
    EXPECT_TRUE(parse_header_date("Fri, 31 Dec 9999 23:59:59 -1200").ok);
    (void)parse_header_date("Sat, 1 Jan 999999999999 99:99:99 +9999");
}

TEST(FetchMapTest, SenderStandsInForAnEmptyFromAndInReplyToComesFromTheHeader) {
    auto m = message_from_fetch(
        fetch("* 1 FETCH (UID 1 ENVELOPE (NIL NIL NIL ((\"S\" NIL \"s\" \"h.org\")) NIL NIL NIL "
              "NIL NIL NIL) BODY[HEADER.FIELDS (IN-REPLY-TO)] " +
              literal("In-Reply-To: <one@x>\r\n <two@x>\r\n\r\n") + ")\r\n"),
        std::nullopt);
    ASSERT_TRUE(m && m->from);
    EXPECT_EQ(m->from->addr, "s@h.org");
    EXPECT_EQ(m->in_reply_to, "one@x");
}

TEST(FetchMapTest, InvalidBytesBecomeReplacementCharacters) {
    auto m = message_from_fetch(
        fetch("* 1 FETCH (UID 1 ENVELOPE (NIL " + literal("caf\xe9 =?bogus?q?x?= \xff") +
              " ((NIL NIL \"a\xff\" \"h\")) NIL NIL NIL NIL NIL NIL NIL))\r\n"),
        std::nullopt);
    ASSERT_TRUE(m && m->from);
    EXPECT_TRUE(encoding::is_valid_utf8(m->subject));
    EXPECT_NE(m->subject.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(m->from->addr, "a\xEF\xBF\xBD@h");
}

TEST(FetchMapTest, SettingsSyncMessagesAreSkipped) {
    std::string env = "ENVELOPE (NIL \"fm1 log\" ((NIL NIL \"state\" \"feldmirran.invalid\")) NIL "
                      "NIL NIL NIL NIL NIL \"<0a-1@STATE.feldmirran.invalid>\")";
    auto record = fetch("* 1 FETCH (UID 3 " + env + ")\r\n");
    EXPECT_TRUE(is_settings_sync_message(record));
    EXPECT_FALSE(message_from_fetch(record, std::vector<std::int64_t>{1}));
    using state_sync::record::is_state_message;
    EXPECT_FALSE(is_state_message("state@feldmirran.invalid", "<x@state.feldmirran.invalid>",
                                  "FM1 log"));
    EXPECT_FALSE(
        is_state_message("state@feldmirran.invalid", "<x@state.feldmirran.invalid>", "fm1"));
    EXPECT_FALSE(is_state_message("state@feldmirran.invalid", std::nullopt, "fm1 x"));
    EXPECT_FALSE(is_state_message("other@feldmirran.invalid", "<x@state.feldmirran.invalid>",
                                  "fm1 x"));
    EXPECT_FALSE(is_settings_sync_message(fetch("* 1 FETCH (UID 3)\r\n")));
}

TEST(FetchMapTest, FindHeader) {
    std::string_view section =
        "Subject: a\r\nX-Long: first\r\n\tsecond\r\n  third\r\nx-long: other\r\nNext: n\r\n\r\n";
    EXPECT_EQ(find_header(section, "x-LONG"), "first second third");
    EXPECT_EQ(find_header(section, "Next"), "n");
    EXPECT_EQ(find_header(section, "Missing"), std::nullopt);
}

TEST(FetchMapTest, DecodeHeaderText) {
    EXPECT_EQ(decode_header_text(""), "");
    EXPECT_EQ(decode_header_text("  plain  "), "plain");
    EXPECT_EQ(decode_header_text("=?ISO-8859-1?Q?a=E9?= b"), "a\xC3\xA9 b");
    EXPECT_EQ(decode_header_text("one\r\n two"), "one two");
    EXPECT_EQ(decode_header_text("=?x\r\n y"), "=?x y");
}

TEST(FetchMapTest, NormalizeMessageId) {
    EXPECT_EQ(normalize_message_id(std::nullopt), std::nullopt);
    EXPECT_EQ(normalize_message_id(""), std::nullopt);
    EXPECT_EQ(normalize_message_id("<a@b> <c@d>"), "a@b");
    EXPECT_EQ(normalize_message_id("  bare@id "), "bare@id");
}

TEST(FetchMapTest, ListAndSpamHeaders) {
    struct Case {
        std::string header;
        ListAndSpamHeaders want;
    };
    auto flagged = [] {
        ListAndSpamHeaders h;
        h.spam_flagged = true;
        return h;
    }();
    std::vector<Case> cases = {
        {"X-Spam-Flag: YES\r\n", flagged},
        {"X-Spam-Status: Yes, score=9\r\n", flagged},
        {"X-Spam: yesterday\r\n", {}},
        {"X-Spam:\r\n \r\n YES\r\n", flagged},
        {"X-Spam :yes\r\n", {}},  // the name is compared as written
        {"X-Spam-Flag: YES\r\nX-Spam-Status: No\r\n", flagged},
        {"List-Id: Team list <team.example.org>\r\n",
         {"team.example.org", true, false, false, false}},
        {"List-Id: plain.example.org \r\n", {"plain.example.org", true, false, false, false}},
        {"List-Id: <first.org>\r\nList-Id: <second.org>\r\n", {"first.org", true, false, false, false}},
        {"List-Id: <>\r\n", {std::nullopt, true, false, false, false}},
        {"List-Unsubscribe: <https://x>\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n",
         {std::nullopt, false, true, true, false}},
        {"List-Unsubscribe-Post: List-Unsubscribe=One-Click more\r\n", {}},
        {"List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\nList-Unsubscribe-Post: no\r\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list_and_spam_headers(with_header(c.header + "\r\n")), c.want) << c.header;
    }
    EXPECT_EQ(list_and_spam_headers(fetch("* 1 FETCH (UID 1)\r\n")), ListAndSpamHeaders{});
}

TEST(FetchMapTest, AuthenticationResults) {
    auto values = authentication_results(with_header(
        "Authentication-Results: mx.example.org;\r\n\tspf=pass\r\nSubject: s\r\n"
        "authentication-results : other; dkim=fail\r\n\r\n"));
    EXPECT_EQ(values,
              (std::vector<std::string>{"mx.example.org; spf=pass", "other; dkim=fail"}));
    EXPECT_TRUE(authentication_results(fetch("* 1 FETCH (UID 1)\r\n")).empty());
}

BodyPart part(std::string type, std::string subtype) {
    BodyPart p;
    p.media_type = std::move(type);
    p.subtype = std::move(subtype);
    return p;
}

TEST(FetchMapTest, AttachmentRule) {
    auto named = [](BodyPart p) {
        p.params.push_back({"NAME*0", "x"});
        return p;
    };
    auto disposed = [](BodyPart p, std::string type, bool filename) {
        imap::wire::Disposition d;
        d.type = std::move(type);
        if (filename) d.params.push_back({"filename", "f.txt"});
        p.disposition = std::move(d);
        return p;
    };
    auto with_id = [](BodyPart p) {
        p.id = "<cid@x>";
        return p;
    };
    struct Case {
        BodyPart part;
        bool want;
        const char* what;
    };
    std::vector<Case> cases;
    cases.push_back({disposed(part("text", "plain"), "inline", true), false, "plain + filename"});
    cases.push_back({disposed(part("text", "plain"), "ATTACHMENT", false), true, "attachment"});
    cases.push_back({named(part("text", "csv")), true, "named csv"});
    cases.push_back({part("text", "csv"), false, "unnamed csv"});
    cases.push_back({named(part("text", "html")), false, "named html"});
    cases.push_back({part("audio", "ogg"), true, "audio"});
    cases.push_back({disposed(with_id(part("image", "png")), "inline", false), false, "cid image"});
    cases.push_back({part("image", "png"), true, "image without cid"});
    cases.push_back({named(with_id(part("image", "png"))), true, "named cid image"});
    cases.push_back({part("message", "rfc822"), true, "rfc822"});
    cases.push_back({part("message", "delivery-status"), false, "dsn"});
    cases.push_back({part("application", "pdf"), true, "pdf"});
    cases.push_back({part("application", "pgp-signature"), false, "signature"});
    cases.push_back({part("APPLICATION", "ICS"), false, "ics any case"});
    cases.push_back({part("multipart", "mixed"), false, "multipart"});
    for (const auto& c : cases) EXPECT_EQ(classify_part(c.part), c.want) << c.what;
}

TEST(FetchMapTest, ParameterValues) {
    imap::wire::Params sections = {{"filename*1", "rt.txt"}, {"filename*0*", "utf-8''%C3%BC-pa"}};
    EXPECT_EQ(param_value(sections, "filename"), "\xC3\xBC-part.txt");
    imap::wire::Params numeric = {{"name*10", "k"}, {"name*9", "j"}, {"name*+0", "a"}};
    EXPECT_EQ(param_value(numeric, "name"), "ajk");
    imap::wire::Params repeated = {{"n*0", "a"}, {"n*1", "b"}, {"n*1", "c"}};
    EXPECT_EQ(param_value(repeated, "n"), "abc");
    imap::wire::Params latin = {{"name*", "iso-8859-1'de'%E9t%e9"}, {"name", "plain"}};
    EXPECT_EQ(param_value(latin, "NAME"), "\xC3\xA9t\xC3\xA9");
    imap::wire::Params bare_ext = {{"name*", "a%20b%zz"}};
    EXPECT_EQ(param_value(bare_ext, "name"), "a b%zz");
    imap::wire::Params plain = {{"name", "=?utf-8?b?w7w=?="}, {"name", "last"}};
    EXPECT_EQ(param_value(plain, "name"), "last");
    imap::wire::Params overflow = {{"name*99999999999", "x"}};
    EXPECT_EQ(param_value(overflow, "name"), std::nullopt);
    EXPECT_EQ(param_value({}, "name"), std::nullopt);
    EXPECT_EQ(decode_charset(" no-such-charset ", "\xff"), "\xEF\xBF\xBD");
    EXPECT_EQ(split_extended_value("only'one"), std::nullopt);
    EXPECT_EQ(percent_decode("%4"), "%4");
}

TEST(FetchMapTest, SectionOrderIsNumericAndStable) {
    std::vector<order::ParameterSection> s = {{2, false, "c"}, {0, false, "a"}, {1, false, "b"},
                                              {10, false, "e"}, {9, false, "d"}, {1, true, "b2"}};
    order::sort_parameter_sections(s);
    std::string joined;
    for (const auto& x : s) joined += x.value + ",";
    EXPECT_EQ(joined, "a,b,b2,c,d,e,");
}

TEST(FetchMapTest, UidsNotIn) {
    std::vector<std::uint32_t> a = {1, 2, 3, 5}, b = {2, 5, 9};
    EXPECT_EQ(uids_not_in(a, b), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(uids_not_in(a, {}), a);
    EXPECT_TRUE(uids_not_in({}, b).empty());
}

}  // namespace
}  // namespace fm::sync::map
