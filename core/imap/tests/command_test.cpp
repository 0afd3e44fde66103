// Every command form encodes byte-exactly.
#include <gtest/gtest.h>

#include "imap/builders.h"
#include "imap/command.h"
#include "imap/search.h"

namespace fm::imap::command {
namespace {

const CapabilitySet kNone;

std::vector<std::string> wire(const Command& c, const CapabilitySet& caps = kNone,
                              std::string_view tag = "A1") {
    std::vector<std::string> out;
    EncodedCommand encoded = encode(c, tag, caps);
    for (const auto& chunk : encoded.chunks()) out.emplace_back(chunk.begin(), chunk.end());
    return out;
}
std::string line(const Command& c) {
    auto chunks = wire(c);
    EXPECT_EQ(chunks.size(), 1u);
    return chunks.empty() ? "" : chunks[0];
}

TEST(CommandEncoding, StringArguments) {
    struct Case {
        std::string_view arg;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"", {"A1 X \"\"\r\n"}},
        {"INBOX", {"A1 X INBOX\r\n"}},
        {"Sent Items", {"A1 X \"Sent Items\"\r\n"}},
        {"a\"b\\c", {"A1 X \"a\\\"b\\\\c\"\r\n"}},
        {"50%", {"A1 X \"50%\"\r\n"}},
        {"a*", {"A1 X \"a*\"\r\n"}},
        {"(x)", {"A1 X \"(x)\"\r\n"}},
        {"Work]", {"A1 X \"Work]\"\r\n"}},
        {"{3}", {"A1 X \"{3}\"\r\n"}},
        {"a\rb", {"A1 X {3}\r\n", "a\rb\r\n"}},
        {"a\nb", {"A1 X {3}\r\n", "a\nb\r\n"}},
        {"für", {"A1 X {4}\r\n", "für\r\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wire(with_string_arg("X", c.arg)), c.chunks) << c.arg;
    EXPECT_EQ(line(write_quoted_arg(push_space(Command::create("X")), "abc")), "A1 X \"abc\"\r\n");
    EXPECT_EQ(line(write_quoted_arg(push_space(Command::create("X")), "")), "A1 X \"\"\r\n");
    EXPECT_EQ(line(write_flag_arg(push_space(Command::create("X")), "\\Seen")), "A1 X \\Seen\r\n");
    EXPECT_EQ(line(write_flag_arg(push_space(Command::create("X")), "$Junk")), "A1 X $Junk\r\n");
    EXPECT_EQ(line(write_flag_arg(push_space(Command::create("X")), "\\")), "A1 X \"\\\\\"\r\n");
    EXPECT_EQ(line(write_flag_arg(push_space(Command::create("X")), "")), "A1 X \"\"\r\n");
}

TEST(CommandEncoding, LiteralForms) {
    auto with_literal = [](std::size_t n) {
        Command c = push_space(Command::create("APPEND"));
        c.append_literal(std::string(n, 'x'), false);
        return c;
    };
    auto header = [](const Command& c, const CapabilitySet& caps) {
        auto chunks = wire(c, caps);
        return std::make_pair(chunks.size(), chunks[0].substr(0, chunks[0].find('\n') + 1));
    };
    const auto minus = CapabilitySet::from_names({"LITERAL-"});
    const auto rev2 = CapabilitySet::from_names({"IMAP4rev2"});
    const auto plus = CapabilitySet::from_names({"LITERAL+"});
    EXPECT_EQ(header(with_literal(4096), minus),
              std::make_pair(std::size_t(1), std::string("A1 APPEND {4096+}\r\n")));
    EXPECT_EQ(header(with_literal(4097), minus),
              std::make_pair(std::size_t(2), std::string("A1 APPEND {4097}\r\n")));
    EXPECT_EQ(header(with_literal(4097), rev2),
              std::make_pair(std::size_t(2), std::string("A1 APPEND {4097}\r\n")));
    EXPECT_EQ(header(with_literal(10'000'000), plus).first, 1u);
    EXPECT_TRUE(needs_sync_literal(with_literal(1), kNone));
    EXPECT_FALSE(needs_sync_literal(with_literal(1), plus));
    EXPECT_FALSE(needs_sync_literal(Command::create("NOOP"), kNone));

    // A literal at the very end is followed directly by CR LF; chunk sizes are exact.
    auto enc = encode(with_literal(3), "A7", kNone);
    ASSERT_EQ(enc.chunks().size(), 2u);
    EXPECT_EQ(std::string(enc.chunks()[1].begin(), enc.chunks()[1].end()), "xxx\r\n");
    for (const auto& ch : enc.chunks()) EXPECT_EQ(ch.size(), ch.capacity());

    Command bin = push_space(Command::create("APPEND"));
    bin.append_literal(std::string_view("a\0b", 3), true);
    EXPECT_EQ(check_command(bin, kNone), std::unexpected(Error::unsupported("BINARY")));
    const auto binary = CapabilitySet::from_names({"BINARY", "LITERAL+"});
    EXPECT_TRUE(check_command(bin, binary));
    EXPECT_EQ(wire(bin, binary)[0], std::string("A1 APPEND ~{3+}\r\na\0b\r\n", 22));
}

TEST(CommandEncoding, NulRefusedBeforeSending) {
    auto login = login_command("user", std::string_view("pa\0ss", 5));
    EXPECT_EQ(check_command(login, kNone), std::unexpected(Error::nul("LOGIN")));
    EXPECT_EQ(Error::nul("LOGIN").display(), "LOGIN: argument holds NUL");
}

TEST(CommandEncoding, TextPartsMerge) {
    Command c = push_raw(push_raw(Command::create("A"), " b"), " c");
    EXPECT_EQ(c.parts().size(), 1u);
    c.append_literal("x", false);
    c = push_raw(std::move(c), " d");
    EXPECT_EQ(c.parts().size(), 3u);
}

TEST(CommandEncoding, LoginWithLineBreakSplits) {
    auto chunks = wire(login_command("alice", "se\ncret"));
    EXPECT_EQ(chunks, (std::vector<std::string>{"A1 LOGIN alice {7}\r\n", "se\ncret\r\n"}));
}

TEST(CommandEncoding, SensitiveBuffersAreWiped) {
    Bytes buffer;
    buffer.reserve(64);
    const std::string secret = "hunter2-hunter2-hunter2";
    buffer.insert(buffer.end(), secret.begin(), secret.end());
    buffer.resize(5);  // bytes past the length once held the secret too
    const char* data = buffer.data();
    std::size_t capacity = buffer.capacity();
    wipe(buffer);
    EXPECT_TRUE(buffer.empty());
    // The allocation is still ours: read it back through the old pointer.
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << i;
    EXPECT_TRUE(login_command("u", "p").sensitive());
    EXPECT_TRUE(encode(login_command("u", "p"), "A1", kNone).sensitive());
    EXPECT_FALSE(Command::create("NOOP").sensitive());
}

TEST(Builders, WireTexts) {
    QresyncParams q{17, 512, std::nullopt, std::nullopt};
    QresyncParams q_known{17, 512, uidset::from_range(1, 900), std::nullopt};
    QresyncParams q_match{17, 512, std::nullopt,
                          std::make_pair(*uidset::parse("1:5"), *uidset::parse("10:14"))};
    BodySection part_header{{2, 1}, BodySection::Kind::Header, std::make_pair(0u, 300u)};
    FetchSpec sections;
    sections.sections = {part_header,
                         {{}, BodySection::Kind::Whole, std::nullopt},
                         {{}, BodySection::Kind::Text, std::nullopt},
                         {{3}, BodySection::Kind::Mime, std::nullopt}};
    FetchSpec flags_only;
    flags_only.flags = true;
    FetchSpec refs;
    refs.header_fields = {"References"};
    struct Case {
        std::string text;
        Command command;
    };
    Case cases[] = {
        {"SELECT INBOX (QRESYNC (17 512))", select_command("INBOX", false, true, q)},
        {"SELECT INBOX (QRESYNC (17 512 1:900))", select_command("INBOX", false, false, q_known)},
        {"EXAMINE INBOX (QRESYNC (17 512 1:* (1:5 10:14)))",
         select_command("INBOX", true, false, q_match)},
        {"SELECT \"Sent Items\" (CONDSTORE)",
         select_command("Sent Items", false, true, std::nullopt)},
        {"EXAMINE INBOX", select_command("INBOX", true, false, std::nullopt)},
        {"STATUS INBOX (MESSAGES UIDNEXT UIDVALIDITY UNSEEN)", status_command("INBOX", false)},
        {"STATUS INBOX (MESSAGES UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)",
         status_command("INBOX", true)},
        {"UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE 512 VANISHED)",
         uid_fetch_command(uidset::all(), flags_only, std::make_pair(512u, true))},
        {"UID FETCH 1:* (UID FLAGS) (CHANGEDSINCE 512)",
         uid_fetch_command(uidset::all(), flags_only, std::make_pair(512u, false))},
        {"UID FETCH 4 (UID)", uid_fetch_command(uidset::from_uid(4), FetchSpec{}, std::nullopt)},
        {"UID FETCH 4 (UID BODY.PEEK[HEADER.FIELDS (References)])",
         uid_fetch_command(uidset::from_uid(4), refs, std::nullopt)},
        {"UID FETCH 4 (UID BODY.PEEK[2.1.HEADER]<0.300> BODY.PEEK[] BODY.PEEK[TEXT] "
         "BODY.PEEK[3.MIME])",
         uid_fetch_command(uidset::from_uid(4), sections, std::nullopt)},
        {"UID FETCH 1:3 (UID FLAGS MODSEQ INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE "
         "BODY.PEEK[HEADER.FIELDS "
         "(References In-Reply-To List-Unsubscribe List-Unsubscribe-Post List-Id "
         "Authentication-Results X-Spam-Flag "
         "X-Spam-Status X-Spam)] X-GM-MSGID X-GM-THRID X-GM-LABELS)",
         uid_fetch_command(uidset::from_range(1, 3), headers_fetch_spec(true, true), std::nullopt)},
        {"UID STORE 4:7 (UNCHANGEDSINCE 512) +FLAGS.SILENT (\\Seen $Junk)",
         uid_store_command(uidset::from_range(4, 7), 512, StoreMode::Add, "FLAGS", true,
                           {"\\Seen", "$Junk"})},
        {"UID STORE 4 FLAGS ()", uid_store_command(uidset::from_uid(4), std::nullopt,
                                                   StoreMode::Replace, "FLAGS", false, {})},
        {"UID STORE 4 -X-GM-LABELS (\\Important \"My Label\")",
         uid_store_command(uidset::from_uid(4), std::nullopt, StoreMode::Remove, "X-GM-LABELS",
                           false, {"\\Important", "My Label"})},
        {"APPEND Drafts (\\Seen \\Draft) \"05-Mar-2026 09:07:03 +0000\" {3}",
         append_command("Drafts", {"\\Seen", "\\Draft"}, 1772701623, "abc")},
        {"APPEND Drafts {3}", append_command("Drafts", {}, std::nullopt, "abc")},
        {"LIST \"\" * RETURN (SPECIAL-USE)", list_command("", "*", true)},
        {"LIST \"\" INBOX/%", list_command("", "INBOX/%", false)},
        {"LIST \"Mail Box\" \"Work]\"", list_command("Mail Box", "Work]", false)},
        {"ENABLE QRESYNC CONDSTORE", enable_command({"QRESYNC", "CONDSTORE"})},
        {"NAMESPACE", namespace_command()},
        {"ID NIL", id_command({})},
        {"ID (\"name\" \"Feldmirran\" \"version\" \"0.1.0\")",
         id_command({{"name", "Feldmirran"}, {"version", "0.1.0"}})},
        {"LOGIN alice \"se cret\"", login_command("alice", "se cret")},
        {"AUTHENTICATE PLAIN AGEAYg==",
         authenticate_command("PLAIN", std::string_view("AGEAYg=="))},
        {"AUTHENTICATE PLAIN =", authenticate_command("PLAIN", std::string_view(""))},
        {"AUTHENTICATE XOAUTH2", authenticate_command("XOAUTH2", std::nullopt)},
        {"UID EXPUNGE 1:3,7", uid_expunge_command(*uidset::parse("1:3,7"))},
        {"UID MOVE 5 \"[Gmail]/All Mail\"",
         uid_copy_move_command("UID MOVE", uidset::from_uid(5), "[Gmail]/All Mail")},
        {"UID COPY 5:6 Archive",
         uid_copy_move_command("UID COPY", uidset::from_range(5, 6), "Archive")},
        {"CREATE \"A & B\"", with_string_arg("CREATE", "A & B")},
    };
    for (auto& c : cases) {
        auto chunks = wire(c.command);
        std::string first = chunks[0].substr(0, chunks[0].size() - 2);
        EXPECT_EQ(first, "A1 " + c.text);
    }
    EXPECT_TRUE(authenticate_command("PLAIN", std::string_view("x")).sensitive());
    EXPECT_TRUE(authenticate_command("PLAIN", std::string_view("")).sensitive());
    EXPECT_FALSE(authenticate_command("PLAIN", std::nullopt).sensitive());
    auto nul_append = append_command("Drafts", {}, std::nullopt, std::string_view("a\0", 2));
    EXPECT_TRUE(nul_append.parts().back().binary);
    EXPECT_EQ(append_command("Drafts", {}, std::nullopt, "abc").name(), "APPEND");
}

TEST(Builders, StoreAndSpecs) {
    StoreChange conditional{StoreMode::Add, "FLAGS", true, {"\\Seen"}, 7};
    EXPECT_EQ(store_command(kNone, uidset::from_uid(1), conditional).error(),
              Error::unsupported("CONDSTORE"));
    EXPECT_TRUE(
        store_command(CapabilitySet::from_names({"QRESYNC"}), uidset::from_uid(1), conditional));

    auto change = session::flag_change(1 | 8, StoreMode::Add);
    EXPECT_EQ(change.names, (std::vector<std::string>{"\\Seen", "\\Deleted"}));
    EXPECT_TRUE(change.silent);
    EXPECT_EQ(change.item, "FLAGS");
    EXPECT_EQ(change.unchanged_since, std::nullopt);

    EXPECT_EQ(label_names({"\\Inbox", "Été"}),
              (std::vector<std::string>{"\\Inbox", "&AMk-t&AOk-"}));

    FetchSpec spec = headers_fetch_spec(true, false);
    FetchSpec adapted = adapt_fetch_spec(spec, kNone);
    EXPECT_FALSE(adapted.modseq || adapted.gmail_ids || adapted.gmail_labels);
    EXPECT_TRUE(adapted.flags && adapted.envelope);
    adapted = adapt_fetch_spec(spec, CapabilitySet::from_names({"CONDSTORE", "X-GM-EXT-1"}));
    EXPECT_EQ(adapted, spec);

    using S = wire::SectionKind;
    using K = BodySection::Kind;
    EXPECT_EQ(section_key({{}, K::Mime, std::nullopt}), (SectionKey{S::Whole, {}}));
    EXPECT_EQ(section_key({{}, K::Header, std::nullopt}), (SectionKey{S::Header, {}}));
    EXPECT_EQ(section_key({{1, 2}, K::Whole, std::nullopt}), (SectionKey{S::Part, {1, 2}}));
    EXPECT_EQ(section_key({{1}, K::Mime, std::nullopt}), (SectionKey{S::PartMime, {1}}));
    EXPECT_EQ(section_fetch_spec({{1}, K::Text, std::nullopt}).sections.size(), 1u);
}

TEST(Search, Criteria) {
    using search::SearchKey;
    using K = SearchKey::Kind;
    struct Case {
        std::string text;
        SearchKey key;
    };
    Case cases[] = {
        {"UID SEARCH ALL", SearchKey::simple(K::All)},
        {"UID SEARCH SUBJECT \"invoice\"", SearchKey::with_text(K::Subject, "invoice")},
        {"UID SEARCH SUBJECT \"say \\\"hi\\\"\"", SearchKey::with_text(K::Subject, "say \"hi\"")},
        {"UID SEARCH HEADER List-Id \"<list.example>\"",
         SearchKey::header("List-Id", "<list.example>")},
        {"UID SEARCH KEYWORD $Junk", SearchKey::with_text(K::Keyword, "$Junk")},
        {"UID SEARCH KEYWORD \"a b\"", SearchKey::with_text(K::Keyword, "a b")},
        {"UID SEARCH SINCE 31-Dec-2026", SearchKey::date(K::Since, 1798761599)},
        {"UID SEARCH OR SEEN FLAGGED",
         SearchKey::either(SearchKey::simple(K::Seen), SearchKey::simple(K::Flagged))},
        {"UID SEARCH NOT DELETED", SearchKey::negate(SearchKey::simple(K::Deleted))},
        {"UID SEARCH (UNSEEN BEFORE 1-Jan-1970)",
         SearchKey::all_of({SearchKey::simple(K::Unseen), SearchKey::date(K::Before, 0)})},
        {"UID SEARCH ()", SearchKey::all_of({})},
        {"UID SEARCH (UID 1:3 LARGER 100 MODSEQ 5 X-GM-MSGID 9 X-GM-RAW \"has:attachment\")",
         SearchKey::all_of(
             {SearchKey::uid(uidset::from_range(1, 3)), SearchKey::with_number(K::Larger, 100),
              SearchKey::with_number(K::ModSeq, 5), SearchKey::with_number(K::GmailMsgId, 9),
              SearchKey::with_text(K::GmailRaw, "has:attachment")})},
    };
    for (auto& c : cases) {
        EXPECT_EQ(line(command::uid_search_command(c.key)), "A1 " + c.text + "\r\n");
    }
    auto utf8 = command::uid_search_command(SearchKey::with_text(K::Subject, "Rechnung für März"));
    EXPECT_EQ(wire(utf8)[0], "A1 UID SEARCH CHARSET UTF-8 SUBJECT {19}\r\n");
    auto nested = SearchKey::either(SearchKey::negate(SearchKey::with_text(K::From, "Zoë")),
                                    SearchKey::simple(K::Seen));
    EXPECT_TRUE(search::needs_charset(nested));
    EXPECT_FALSE(search::needs_charset(SearchKey::with_text(K::From, "zoe")));
}

}  // namespace
}  // namespace fm::imap::command
