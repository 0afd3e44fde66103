// Table tests of the response reader over real server lines (Dovecot's, Gmail's
// extensions, and the quirks servers are known for). Every row is also framed
// at every split point: "need more" until its last byte has arrived.
#include "imap/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imap/frame.h"

namespace fm::imap::wire {
namespace {

// Turns the line ends of a raw string into CRLF.
std::string L(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

template <typename T>
const T& as_untagged(const Response& r) {
    const auto* u = std::get_if<Untagged>(&r);
    if (u == nullptr || !std::holds_alternative<T>(*u))
        throw std::runtime_error("unexpected response kind");
    return std::get<T>(*u);
}
const Tagged& as_tagged(const Response& r) {
    return std::get<Tagged>(r);
}
const FetchRecord& fetch_of(const Response& r) {
    return *as_untagged<Fetch>(r).record;
}

using Names = std::vector<std::string>;

struct Row {
    const char* what;
    std::string frame;
    std::function<void(const Response&)> check;
};

std::vector<Row> rows() {
    std::vector<Row> t;
    t.push_back(
        {"dovecot greeting",
         L(R"(* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN AUTH=LOGIN] Dovecot ready.
)"),
         [](const Response& r) {
             const auto& s = as_untagged<StatusResponse>(r);
             EXPECT_EQ(s.status, Status::Ok);
             ASSERT_TRUE(s.code);
             EXPECT_EQ(s.code->kind, ResponseCode::Kind::Capability);
             EXPECT_EQ(s.code->names.size(), 9u);
             EXPECT_EQ(s.code->names.back(), "AUTH=LOGIN");
             EXPECT_EQ(s.text, "Dovecot ready.");
         }});
    t.push_back({"tagged login", L(R"(A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in
)"),
                 [](const Response& r) {
                     const auto& tg = as_tagged(r);
                     EXPECT_EQ(tg.tag, "A1");
                     EXPECT_EQ(tg.status, Status::Ok);
                     EXPECT_EQ(tg.code->names, (Names{"IMAP4rev1", "IDLE"}));
                     EXPECT_EQ(tg.text, "Logged in");
                 }});
    t.push_back(
        {"capability lower case", L("* capability imap4rev1 idle\n"), [](const Response& r) {
             EXPECT_EQ(as_untagged<Capabilities>(r).names, (Names{"imap4rev1", "idle"}));
         }});
    t.push_back({"capability run on", L("* CAPABILITYX IMAP4rev1\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Other>(r).name, "CAPABILITYX"); }});
    t.push_back({"flags", L(R"(* FLAGS (\Answered \Flagged \Deleted \Seen \Draft $Forwarded $Junk)
)"),
                 [](const Response& r) {
                     EXPECT_EQ(as_untagged<Flags>(r).names,
                               (Names{"\\Answered", "\\Flagged", "\\Deleted", "\\Seen", "\\Draft",
                                      "$Forwarded", "$Junk"}));
                 }});
    t.push_back({"permanent flags", L(R"(* OK [PERMANENTFLAGS (\Deleted \Seen \*)] Flags permitted.
)"),
                 [](const Response& r) {
                     const auto& s = as_untagged<StatusResponse>(r);
                     EXPECT_EQ(s.code->kind, ResponseCode::Kind::PermanentFlags);
                     EXPECT_EQ(s.code->names, (Names{"\\Deleted", "\\Seen", "\\*"}));
                 }});
    t.push_back({"exists", L("* 3 EXISTS\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Exists>(r).count, 3u); }});
    t.push_back({"recent", L("* 0 RECENT\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Recent>(r).count, 0u); }});
    t.push_back({"expunge", L("* 44 EXPUNGE\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Expunge>(r).seq, 44u); }});
    t.push_back(
        {"uidvalidity", L("* OK [UIDVALIDITY 1734458000] UIDs valid\n"), [](const Response& r) {
             const auto& s = as_untagged<StatusResponse>(r);
             EXPECT_EQ(s.code->kind, ResponseCode::Kind::UidValidity);
             EXPECT_EQ(s.code->number, 1734458000u);
             EXPECT_EQ(s.text, "UIDs valid");
         }});
    t.push_back({"select done", L("A2 OK [READ-WRITE] Select completed (0.001 + 0.000 secs).\n"),
                 [](const Response& r) {
                     EXPECT_EQ(as_tagged(r).code->kind, ResponseCode::Kind::ReadWrite);
                     EXPECT_EQ(as_tagged(r).text, "Select completed (0.001 + 0.000 secs).");
                 }});
    t.push_back({"tagged without text", L("A9 OK\n"), [](const Response& r) {
                     EXPECT_EQ(as_tagged(r).status, Status::Ok);
                     EXPECT_EQ(as_tagged(r).text, "");
                 }});
    t.push_back({"tagged no", L("A3 NO [NONEXISTENT] Mailbox doesn't exist: Nope\n"),
                 [](const Response& r) {
                     EXPECT_EQ(as_tagged(r).status, Status::No);
                     EXPECT_TRUE(as_tagged(r).code->is_other("NONEXISTENT"));
                 }});
    t.push_back(
        {"unknown code with args", L("A3 NO [X-SOMETHING a b] nope\n"), [](const Response& r) {
             EXPECT_EQ(*as_tagged(r).code, ResponseCode::other("X-SOMETHING", "a b"));
             EXPECT_EQ(as_tagged(r).text, "nope");
         }});
    t.push_back({"copyuid", L("A4 OK [COPYUID 38505 304,319:320 3956:3958] Moved UIDs.\n"),
                 [](const Response& r) {
                     const auto& c = *as_tagged(r).code;
                     EXPECT_EQ(c.kind, ResponseCode::Kind::CopyUid);
                     EXPECT_EQ(c.number, 38505u);
                     EXPECT_EQ(uidset::to_string(c.uids), "304,319:320");
                     EXPECT_EQ(uidset::to_string(c.destination), "3956:3958");
                 }});
    t.push_back({"closed", L("* OK [CLOSED] Previous mailbox closed.\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<StatusResponse>(r).code->kind,
                               ResponseCode::Kind::Closed);
                 }});
    t.push_back({"bye", L("* BYE Disconnected for inactivity.\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<StatusResponse>(r).status, Status::Bye);
                     EXPECT_EQ(as_untagged<StatusResponse>(r).text, "Disconnected for inactivity.");
                 }});
    t.push_back({"preauth", L("* PREAUTH [ALERT] ready\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<StatusResponse>(r).status, Status::PreAuth);
                     EXPECT_EQ(as_untagged<StatusResponse>(r).code->kind,
                               ResponseCode::Kind::Alert);
                 }});
    t.push_back({"list special use", L(R"(* LIST (\HasNoChildren \sent) "/" Sent
)"),
                 [](const Response& r) {
                     const auto& e = as_untagged<ListEntry>(r);
                     EXPECT_EQ(e.attributes, (Names{"\\HasNoChildren", "\\Sent"}));
                     EXPECT_EQ(e.delimiter, '/');
                     EXPECT_EQ(e.name, "Sent");
                 }});
    t.push_back({"list quoted with escapes", L(R"(* LIST () "\\" "a\"b\\c"
)"),
                 [](const Response& r) {
                     EXPECT_EQ(as_untagged<ListEntry>(r).delimiter, '\\');
                     EXPECT_EQ(as_untagged<ListEntry>(r).name, "a\"b\\c");
                 }});
    t.push_back({"list literal name keeps backslash", L("* LIST () \"/\" {4}\na\\bc\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<ListEntry>(r).name, "a\\bc"); }});
    t.push_back(
        {"list utf7", L(R"(* LIST (\HasNoChildren) "." "INBOX.Entw&APw-rfe"
)"),
         [](const Response& r) { EXPECT_EQ(as_untagged<ListEntry>(r).name, "INBOX.Entwürfe"); }});
    t.push_back({"list invalid utf7 keeps raw", L("* LIST () \"/\" \"&Jjo!-\"\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<ListEntry>(r).name, "&Jjo!-"); }});
    t.push_back({"list nil delimiter", L("* LIST (\\Noselect) NIL \"\"\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<ListEntry>(r).delimiter, std::nullopt);
                     EXPECT_EQ(as_untagged<ListEntry>(r).attributes, (Names{"\\Noselect"}));
                 }});
    t.push_back({"list empty delimiter", L("* LIST () \"\" Foo\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<ListEntry>(r).delimiter, std::nullopt);
                 }});
    t.push_back({"list raw 8-bit name", L("* LIST () \"/\" \"Gel\xc3\xb6scht\"\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<ListEntry>(r).name, "Gelöscht"); }});
    t.push_back({"list extended data",
                 L(R"(* LIST (\Subscribed) "/" INBOX ("CHILDINFO" ("SUBSCRIBED"))
)"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<ListEntry>(r).name, "INBOX"); }});
    t.push_back(
        {"lsub unquoted name", L(R"(* LSUB (\Marked) "." Work.Projects
)"),
         [](const Response& r) { EXPECT_EQ(as_untagged<ListEntry>(r).name, "Work.Projects"); }});
    t.push_back({"bare list keyword", L("* LIST\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Other>(r).name, "LIST"); }});
    t.push_back({"status",
                 L("* STATUS INBOX (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 1734458000 UNSEEN 1 "
                   "HIGHESTMODSEQ 7)\n"),
                 [](const Response& r) {
                     const auto& s = as_untagged<MailboxStatus>(r);
                     EXPECT_EQ(s.mailbox, "INBOX");
                     EXPECT_EQ(s.messages, 3u);
                     EXPECT_EQ(s.uidnext, 4u);
                     EXPECT_EQ(s.uidvalidity, 1734458000u);
                     EXPECT_EQ(s.unseen, 1u);
                     EXPECT_EQ(s.highestmodseq, 7u);
                     EXPECT_EQ(s.recent, std::nullopt);
                 }});
    t.push_back({"status keeps utf7", L("* STATUS \"Entw&APw-rfe\" (MESSAGES 1 UIDNEXT 2)\n"),
                 [](const Response& r) {
                     const auto& s = as_untagged<MailboxStatus>(r);
                     EXPECT_EQ(s.mailbox, "Entw&APw-rfe");
                     EXPECT_EQ(s.unseen, std::nullopt);
                 }});
    t.push_back({"search modseq", L("* SEARCH 2 5 9 (MODSEQ 34)\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<Search>(r).ids, (std::vector<std::uint32_t>{2, 5, 9}));
                     EXPECT_EQ(as_untagged<Search>(r).modseq, 34u);
                 }});
    t.push_back({"search empty", L("* SEARCH\n"), [](const Response& r) {
                     EXPECT_TRUE(as_untagged<Search>(r).ids.empty());
                     EXPECT_EQ(as_untagged<Search>(r).modseq, std::nullopt);
                 }});
    t.push_back({"search bad token", L("* SEARCH 1 x\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Other>(r).name, "SEARCH"); }});
    t.push_back({"search other group", L("* SEARCH 1 2 (FOO 3)\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<Search>(r).ids, (std::vector<std::uint32_t>{1, 2}));
                     EXPECT_EQ(as_untagged<Search>(r).modseq, std::nullopt);
                 }});
    t.push_back({"esearch", L("* ESEARCH (TAG \"A5\") UID ALL 1:3\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Other>(r).name, "ESEARCH"); }});
    t.push_back({"sort", L("* SORT 2 3 1\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Other>(r).name, "SORT"); }});
    t.push_back({"quota", L("* QUOTA \"\" (STORAGE 10 512)\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Other>(r).name, "QUOTA"); }});
    t.push_back({"namespace", L(R"(* NAMESPACE (("" "/")) NIL NIL
)"),
                 [](const Response& r) {
                     EXPECT_EQ(as_untagged<Namespace>(r).prefix, "");
                     EXPECT_EQ(as_untagged<Namespace>(r).delimiter, '/');
                 }});
    t.push_back({"namespace inbox", L(R"(* NAMESPACE (("INBOX." ".")) NIL NIL
)"),
                 [](const Response& r) {
                     EXPECT_EQ(as_untagged<Namespace>(r).prefix, "INBOX.");
                     EXPECT_EQ(as_untagged<Namespace>(r).delimiter, '.');
                 }});
    t.push_back({"namespace nil", L("* NAMESPACE NIL NIL NIL\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<Namespace>(r).prefix, std::nullopt);
                     EXPECT_EQ(as_untagged<Namespace>(r).delimiter, std::nullopt);
                 }});
    t.push_back({"enabled", L("* ENABLED QRESYNC CONDSTORE\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<Enabled>(r).names, (Names{"QRESYNC", "CONDSTORE"}));
                 }});
    t.push_back({"vanished earlier", L("* VANISHED (EARLIER) 9:3,12\n"), [](const Response& r) {
                     EXPECT_TRUE(as_untagged<Vanished>(r).earlier);
                     EXPECT_EQ(uidset::to_string(as_untagged<Vanished>(r).uids), "3:9,12");
                 }});
    t.push_back({"vanished", L("* VANISHED 5\n"), [](const Response& r) {
                     EXPECT_FALSE(as_untagged<Vanished>(r).earlier);
                     EXPECT_EQ(uidset::to_string(as_untagged<Vanished>(r).uids), "5");
                 }});
    t.push_back({"id sorted", L(R"(* ID ("vendor" "Dovecot" "name" "Dovecot")
)"),
                 [](const Response& r) {
                     const auto& p = as_untagged<Id>(r).pairs;
                     ASSERT_EQ(p.size(), 2u);
                     EXPECT_EQ(p[0].first, "name");
                     EXPECT_EQ(p[1].first, "vendor");
                 }});
    t.push_back({"id nil", L("* ID NIL\n"),
                 [](const Response& r) { EXPECT_TRUE(as_untagged<Id>(r).pairs.empty()); }});
    t.push_back(
        {"dovecot header fetch",
         L("* 1 FETCH (UID 1 FLAGS (\\Seen) MODSEQ (3) INTERNALDATE \"17-Dec-2026 19:00:00 +0100\" "
           "RFC822.SIZE 482 BODY[HEADER.FIELDS (REFERENCES IN-REPLY-TO)] {2}\n\n)\n"),
         [](const Response& r) {
             const auto& f = fetch_of(r);
             EXPECT_EQ(f.seq, 1u);
             EXPECT_EQ(f.uid, 1u);
             EXPECT_EQ(f.flags, (Names{"\\Seen"}));
             EXPECT_EQ(f.modseq, 3u);
             EXPECT_EQ(f.internal_date, 1797530400);  // 18:00 UTC
             EXPECT_EQ(f.size, 482u);
             ASSERT_EQ(f.sections.size(), 1u);
             EXPECT_EQ(f.sections[0].kind, SectionKind::Header);
             EXPECT_EQ(f.sections[0].data, "\r\n");
         }});
    t.push_back({"envelope with literal subject and nil vs empty",
                 L("* 2 FETCH (UID 8 ENVELOPE (\"Thu, 17 Dec 2026 19:00:00 +0000\" {5}\nHello "
                   "((\"Alice \\\"A\\\"\" NIL \"alice\" \"example.test\")) NIL NIL "
                   "((NIL NIL \"undisclosed\" NIL)(NIL NIL NIL NIL)) NIL NIL \"\" "
                   "\"<m1@example.test>\"))\n"),
                 [](const Response& r) {
                     const auto& e = *fetch_of(r).envelope;
                     EXPECT_EQ(e.subject, "Hello");
                     ASSERT_TRUE(e.from);
                     EXPECT_EQ((*e.from)[0].name, "Alice \"A\"");
                     EXPECT_EQ((*e.from)[0].route, std::nullopt);
                     EXPECT_EQ(e.sender, std::nullopt);
                     ASSERT_EQ(e.to->size(), 2u);
                     EXPECT_EQ((*e.to)[0].host, std::nullopt);
                     EXPECT_EQ(e.in_reply_to, "");
                     EXPECT_EQ(e.message_id, "<m1@example.test>");
                 }});
    // Captured from Dovecot 2.3: names with quotes travel as literals.
    t.push_back({"dovecot envelope with literal names",
                 "* 1 FETCH (UID 1 FLAGS (\\Seen \\Recent $Junk) MODSEQ (3) INTERNALDATE "
                 "\"17-Dec-2026 18:00:00 +0000\" RFC822.SIZE 277 ENVELOPE (\"Thu, 17 Dec 2026 "
                 "19:00:00 +0100\" \"=?utf-8?q?M=C3=A4rz?= (test)\" (({9}\r\n"
                 "Alice \"A\" NIL \"alice\" \"example.test\")) (({9}\r\n"
                 "Alice \"A\" NIL \"alice\" \"example.test\")) (({9}\r\n"
                 "Alice \"A\" NIL \"alice\" \"example.test\")) ((NIL NIL \"bob\" "
                 "\"example.test\")(NIL NIL \"Group\" NIL)(NIL NIL \"c\" \"x.test\")(NIL NIL NIL "
                 "NIL)) NIL NIL NIL \"<m1@example.test>\") BODYSTRUCTURE (\"text\" \"plain\" "
                 "(\"charset\" \"utf-8\") NIL NIL \"7bit\" 14 1 NIL NIL NIL NIL) "
                 "BODY[HEADER.FIELDS (REFERENCES IN-REPLY-TO LIST-ID)] {29}\r\n"
                 "References: <r1@x> <r2@x>\r\n"
                 "\r\n"
                 ")\r\n"
                 "",
                 [](const Response& r) {
                     const auto& f = fetch_of(r);
                     EXPECT_EQ((*f.envelope->from)[0].name, "Alice \"A\"");
                     EXPECT_EQ(f.envelope->subject, "=?utf-8?q?M=C3=A4rz?= (test)");
                     ASSERT_EQ(f.envelope->to->size(), 4u);
                     EXPECT_EQ((*f.envelope->to)[1].host, std::nullopt);  // group start
                     EXPECT_EQ(f.body_structure->part()->lines, 1u);
                     EXPECT_EQ(f.sections[0].data, "References: <r1@x> <r2@x>\r\n\r\n");
                 }});
    t.push_back(
        {"dovecot nested bodystructure",
         "* 2 FETCH (UID 2 FLAGS (\\Seen \\Recent $Junk) MODSEQ (5) INTERNALDATE \"17-Dec-2026 "
         "18:00:00 +0000\" RFC822.SIZE 616 ENVELOPE (NIL \"multi\" ((NIL NIL \"bob\" "
         "\"example.test\")) ((NIL NIL \"bob\" \"example.test\")) ((NIL NIL \"bob\" "
         "\"example.test\")) NIL NIL NIL NIL NIL) BODYSTRUCTURE (((\"text\" \"plain\" (\"charset\" "
         "\"us-ascii\") NIL NIL \"7bit\" 5 0 NIL NIL NIL NIL)(\"text\" \"html\" (\"charset\" "
         "\"iso-8859-1\") NIL NIL \"quoted-printable\" 11 0 NIL NIL NIL NIL) \"alternative\" "
         "(\"boundary\" \"b2\") NIL NIL NIL)(\"application\" \"pdf\" (\"name\" \"a "
         "\\\"q\\\".pdf\") NIL NIL \"base64\" 4 NIL (\"attachment\" (\"filename\" \"a.pdf\")) "
         "(\"en\" \"de\") \"http://x/\")(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 33 (NIL "
         "\"inner\" ((NIL NIL \"x\" \"y\")) ((NIL NIL \"x\" \"y\")) ((NIL NIL \"x\" \"y\")) NIL "
         "NIL NIL NIL NIL) (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 4 0 NIL "
         "NIL NIL NIL) 3 NIL NIL NIL NIL) \"mixed\" (\"boundary\" \"b1\") NIL NIL NIL) "
         "BODY[HEADER.FIELDS (REFERENCES IN-REPLY-TO LIST-ID)] {2}\r\n"
         "\r\n"
         ")\r\n"
         "",
         [](const Response& r) {
             const auto& f = fetch_of(r);
             EXPECT_EQ(f.flags, (Names{"\\Seen", "\\Recent", "$Junk"}));
             const auto* m = f.body_structure->multipart();
             ASSERT_EQ(m->children.size(), 3u);
             EXPECT_EQ(m->children[0].multipart()->subtype, "alternative");
             EXPECT_EQ(m->children[1].part()->params, (Params{{"name", "a \"q\".pdf"}}));
             EXPECT_EQ(m->children[2].part()->message->body.part()->subtype, "plain");
         }});
    t.push_back(
        {"dovecot sections",
         "* 2 FETCH (UID 2 BODY[1.2]<0> {10}\r\n"
         "<p>h=E9</p BODY[2.MIME] {194}\r\n"
         "Content-Type: application/pdf; name=\"a \\\"q\\\".pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Language: en, de\r\n"
         "Content-Location: http://x/\r\n"
         "\r\n"
         " BODY[3.HEADER] {29}\r\n"
         "From: x@y\r\n"
         "Subject: inner\r\n"
         "\r\n"
         " BODY[3.TEXT] {4}\r\n"
         "body BODY[] {616}\r\n"
         "From: bob@example.test\r\n"
         "Subject: multi\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n"
         "--b1\r\n"
         "Content-Type: multipart/alternative; boundary=\"b2\"\r\n"
         "\r\n"
         "--b2\r\n"
         "Content-Type: text/plain\r\n"
         "\r\n"
         "plain\r\n"
         "--b2\r\n"
         "Content-Type: text/html; charset=\"iso-8859-1\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "\r\n"
         "<p>h=E9</p>\r\n"
         "--b2--\r\n"
         "--b1\r\n"
         "Content-Type: application/pdf; name=\"a \\\"q\\\".pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Language: en, de\r\n"
         "Content-Location: http://x/\r\n"
         "\r\n"
         "AAAA\r\n"
         "--b1\r\n"
         "Content-Type: message/rfc822\r\n"
         "\r\n"
         "From: x@y\r\n"
         "Subject: inner\r\n"
         "\r\n"
         "body\r\n"
         "--b1--\r\n"
         " RFC822.HEADER {107}\r\n"
         "From: bob@example.test\r\n"
         "Subject: multi\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n"
         " BODY (((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 5 0)(\"text\" "
         "\"html\" (\"charset\" \"iso-8859-1\") NIL NIL \"quoted-printable\" 11 0) "
         "\"alternative\")(\"application\" \"pdf\" (\"name\" \"a \\\"q\\\".pdf\") NIL NIL "
         "\"base64\" 4)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 33 (NIL \"inner\" ((NIL NIL "
         "\"x\" \"y\")) ((NIL NIL \"x\" \"y\")) ((NIL NIL \"x\" \"y\")) NIL NIL NIL NIL NIL) "
         "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 4 0) 3) \"mixed\") "
         "BINARY[1.1] {5}\r\n"
         "plain BINARY.SIZE[1.1] 5)\r\n"
         "",
         [](const Response& r) {
             const auto& s = fetch_of(r).sections;
             ASSERT_EQ(s.size(), 6u);
             EXPECT_EQ(s[0], (FetchedSection{SectionKind::Part, {1, 2}, 0, "<p>h=E9</p"}));
             EXPECT_EQ(s[1].kind, SectionKind::PartMime);
             EXPECT_EQ(s[2].kind, SectionKind::PartHeader);
             EXPECT_EQ(s[3], (FetchedSection{SectionKind::PartText, {3}, std::nullopt, "body"}));
             EXPECT_EQ(s[4].data->size(), 616u);
             EXPECT_EQ(s[5].kind, SectionKind::Header);
             EXPECT_FALSE(fetch_of(r).body_structure);  // BODY (non-extensible) is not kept
         }});
    t.push_back(
        {"gmail extensions",
         L(R"(* 1 FETCH (X-GM-THRID 1278455344230334865 X-GM-MSGID 1278455344230334866 X-GM-LABELS (\Inbox \Sent Important "Muy \"Importante\"" &AMk-t&AOk-) UID 7 MODSEQ (1234) FLAGS (\Seen))
)"),
         [](const Response& r) {
             const auto& f = fetch_of(r);
             EXPECT_EQ(f.gm_thrid, 1278455344230334865u);
             EXPECT_EQ(f.gm_msgid, 1278455344230334866u);
             EXPECT_EQ(f.gm_labels,
                       (Names{"\\Inbox", "\\Sent", "Important", "Muy \"Importante\"", "Été"}));
             EXPECT_EQ(f.uid, 7u);
         }});
    t.push_back({"gmail empty labels", L("* 3 FETCH (X-GM-LABELS () UID 9)\n"),
                 [](const Response& r) { EXPECT_EQ(fetch_of(r).gm_labels, Names{}); }});
    t.push_back(
        {"sections",
         L("* 3 FETCH (UID 5 BODY[1.2]<0> {3}\nabc BODY[2.MIME] NIL BODY[] \"x\\\"y\")\n"),
         [](const Response& r) {
             const auto& s = fetch_of(r).sections;
             ASSERT_EQ(s.size(), 3u);
             EXPECT_EQ(s[0], (FetchedSection{SectionKind::Part, {1, 2}, 0, "abc"}));
             EXPECT_EQ(s[1],
                       (FetchedSection{SectionKind::PartMime, {2}, std::nullopt, std::nullopt}));
             EXPECT_EQ(s[2], (FetchedSection{SectionKind::Whole, {}, std::nullopt, "x\"y"}));
         }});
    t.push_back({"rfc822 header and body header",
                 L("* 4 FETCH (RFC822.HEADER {2}\nA: BODY[HEADER] {2}\nB:)\n"),
                 [](const Response& r) {
                     const auto& s = fetch_of(r).sections;
                     ASSERT_EQ(s.size(), 2u);
                     EXPECT_EQ(s[0].kind, SectionKind::Header);
                     EXPECT_EQ(s[1].kind, SectionKind::Header);
                     EXPECT_EQ(s[1].data, "B:");
                 }});
    t.push_back({"object ids", L("* 2 FETCH (UID 9 EMAILID (M6d99ac3275bb4e) THREADID NIL)\n"),
                 [](const Response& r) {
                     EXPECT_EQ(fetch_of(r).email_id, "M6d99ac3275bb4e");
                     EXPECT_EQ(fetch_of(r).thread_id, std::nullopt);
                 }});
    t.push_back(
        {"unknown fetch item skipped",
         L("* 2 FETCH (UID 9 SAVEDATE \"17-Dec-2026 19:00:00 +0000\" X-FOO (a (b) {1}\nc))\n"),
         [](const Response& r) { EXPECT_EQ(fetch_of(r).uid, 9u); }});
    t.push_back(
        {"unreadable fetch item", L("* 5 FETCH (UID 42 BODY[1.X] \"x\")\n"), [](const Response& r) {
             EXPECT_EQ(as_untagged<FetchHead>(r).seq, 5u);
             EXPECT_EQ(as_untagged<FetchHead>(r).uid, 42u);
         }});
    t.push_back(
        {"bodystructure alternative",
         L(R"(* 6 FETCH (UID 10 BODYSTRUCTURE (("TEXT" "PLAIN" ("CHARSET" "UTF-8") NIL NIL "QUOTED-PRINTABLE" 120 4 NIL NIL NIL NIL)("text" "html" ("charset" "utf-8" "name" "a\"b") "<id1>" "desc" "BASE64" 300 5 NIL ("inline" NIL) ("en" "de") "loc") "ALTERNATIVE" ("BOUNDARY" "b1") NIL NIL NIL))
)"),
         [](const Response& r) {
             const auto* m = fetch_of(r).body_structure->multipart();
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(m->subtype, "alternative");
             EXPECT_EQ(m->params, (Params{{"boundary", "b1"}}));
             ASSERT_EQ(m->children.size(), 2u);
             const BodyPart* p1 = m->children[0].part();
             EXPECT_EQ(p1->media_type, "text");
             EXPECT_EQ(p1->params, (Params{{"charset", "UTF-8"}}));
             EXPECT_EQ(p1->transfer_encoding, "quoted-printable");
             EXPECT_EQ(p1->lines, 4u);
             EXPECT_EQ(p1->md5, std::nullopt);
             EXPECT_EQ(p1->disposition, std::nullopt);
             EXPECT_TRUE(p1->language.empty());
             const BodyPart* p2 = m->children[1].part();
             EXPECT_EQ(p2->params[1].second, "a\"b");
             EXPECT_EQ(p2->id, "<id1>");
             EXPECT_EQ(p2->transfer_encoding, "base64");
             EXPECT_EQ(p2->octets, 300u);
             EXPECT_EQ(p2->disposition->type, "inline");
             EXPECT_EQ(p2->language, (Names{"en", "de"}));
             EXPECT_EQ(p2->location, "loc");
         }});
    t.push_back(
        {"bodystructure message/rfc822",
         L(R"(* 7 FETCH (BODYSTRUCTURE (("text" "plain" NIL NIL NIL "7bit" 10 1)("message" "rfc822" NIL NIL NIL "7BIT" 200 (NIL "Inner" NIL NIL NIL NIL NIL NIL NIL NIL) ("application" "pdf" ("name" "x.pdf") NIL NIL "X-UUENCODE" 50 NIL ("attachment" ("filename" "x.pdf")) NIL) 12) "mixed") UID 11)
)"),
         [](const Response& r) {
             const auto* m = fetch_of(r).body_structure->multipart();
             ASSERT_NE(m, nullptr);
             const BodyPart* msg = m->children[1].part();
             ASSERT_TRUE(msg->message);
             EXPECT_EQ(msg->lines, 12u);
             EXPECT_EQ(msg->message->envelope.subject, "Inner");
             const BodyPart* pdf = msg->message->body.part();
             EXPECT_EQ(pdf->transfer_encoding, "x-uuencode");
             EXPECT_EQ(pdf->disposition->params, (Params{{"filename", "x.pdf"}}));
             EXPECT_EQ(pdf->lines, std::nullopt);
         }});
    t.push_back({"continue empty", L("+ \n"),
                 [](const Response& r) { EXPECT_EQ(std::get<Continue>(r).text, ""); }});
    t.push_back({"continue bare", L("+\n"),
                 [](const Response& r) { EXPECT_EQ(std::get<Continue>(r).text, ""); }});
    t.push_back({"continue text", L("+ Ready for literal data\n"), [](const Response& r) {
                     EXPECT_EQ(std::get<Continue>(r).text, "Ready for literal data");
                 }});
    t.push_back({"continue with code", L("+ [ALERT] hi there\n"),
                 [](const Response& r) { EXPECT_EQ(std::get<Continue>(r).text, "hi there"); }});
    t.push_back({"plus ok is continue", L("+ OK done\n"),
                 [](const Response& r) { EXPECT_EQ(std::get<Continue>(r).text, "OK done"); }});
    t.push_back({"other untagged", L("* XYZZY foo\n"),
                 [](const Response& r) { EXPECT_EQ(as_untagged<Other>(r).name, "XYZZY"); }});
    t.push_back({"8-bit status text replaced", L("* OK caf\xe9\n"), [](const Response& r) {
                     EXPECT_EQ(as_untagged<StatusResponse>(r).text, "caf\xEF\xBF\xBD");
                 }});
    t.push_back({"nul byte in text", std::string("* OK a\0b\r\n", 10), [](const Response& r) {
                     EXPECT_EQ(as_untagged<StatusResponse>(r).text, std::string("a\0b", 3));
                 }});
    t.push_back({"bare lf line end", "* 2 EXISTS\n",
                 [](const Response& r) { EXPECT_EQ(as_untagged<Exists>(r).count, 2u); }});
    return t;
}

TEST(ReadResponse, RealServerLines) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.what);
        auto r = read_response(row.frame);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        row.check(*r);
    }
}

TEST(ReadResponse, EveryRowFramesAtEverySplitPoint) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.what);
        frame::FrameScan scan{1 << 20, 0};
        for (std::size_t k = 0; k < row.frame.size(); ++k)
            ASSERT_EQ(frame::find_frame(scan, std::string_view(row.frame).substr(0, k)),
                      frame::FrameResult::need_more())
                << "split " << k;
        EXPECT_EQ(frame::find_frame(scan, row.frame),
                  frame::FrameResult::complete(row.frame.size()));
        EXPECT_EQ(scan.resume, 0u);
    }
}

TEST(ReadResponse, ListKeepsTheRawNameBesideTheDecodedOne) {
    struct Case {
        std::string frame;
        std::string raw, name;
    };
    const Case cases[] = {
        {L("* LIST () \"/\" \"INBOX.Entw&APw-rfe\"\n"), "INBOX.Entw&APw-rfe", "INBOX.Entwürfe"},
        {L("* LIST () \"/\" \"a\\\"b\"\n"), "a\"b", "a\"b"},
        // Names that are not modified UTF-7 as servers send them: raw UTF-8,
        // a stray "&", a shift that encodes plain ASCII. Encoding the decoded
        // name again gives other bytes than the server knows the mailbox by.
        {L("* LIST () \"/\" \"Gel\xc3\xb6scht\"\n"), "Gel\xc3\xb6scht", "Gelöscht"},
        {L("* LIST () \"/\" \"R&D\"\n"), "R&D", "R&D"},
        {L("* LIST () \"/\" &AGE-\n"), "&AGE-", "a"},
        {"* LIST () \"/\" {4}\r\nL\xe4n\xe4\r\n", "L\xe4n\xe4", "L\uFFFDn\uFFFD"},
    };
    for (const auto& c : cases) {
        const auto main = read_response(c.frame);
        ASSERT_TRUE(main) << c.frame;
        const auto fallback = own::read_fallback(c.frame);
        ASSERT_TRUE(fallback) << c.frame;
        for (const Response* r : {&*main, &*fallback}) {
            const auto& e = as_untagged<ListEntry>(*r);
            EXPECT_EQ(e.raw_name, c.raw) << c.frame;
            EXPECT_EQ(e.name, c.name) << c.frame;
        }
    }
}

TEST(ReadResponse, UnreadableFramesAreParseErrors) {
    auto r = read_response("!!!\r\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ParseError::unparsable("!!!\r\n"));
    EXPECT_EQ(r.error().head, "!!!\r");

    std::string long_line(500, 'x');
    r = read_response(long_line + "\r\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().head.size(), kParseErrorHeadLimit);
}

TEST(ReadResponse, LiteralLongerThanTheFrame) {
    // The frame finder never delivers this; the reader still must not trust it.
    auto r = read_response("* 9 FETCH (UID 3 BODY[] {999999}\r\nabc)\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(as_untagged<FetchHead>(*r).seq, 9u);
    EXPECT_EQ(as_untagged<FetchHead>(*r).uid, 3u);
}

TEST(ReadResponse, NestingGuard) {
    auto nested = [](int depth) {
        return std::string(std::size_t(depth), '(') + std::string(std::size_t(depth), ')');
    };
    // 64 levels pass to the parsers, 65 do not.
    EXPECT_FALSE(frame::nesting_exceeds("* X " + nested(64) + "\r\n", 64));
    EXPECT_TRUE(frame::nesting_exceeds("* X " + nested(65) + "\r\n", 64));
    // Parentheses in quoted strings and literal data do not count.
    EXPECT_FALSE(
        frame::nesting_exceeds("* X \"" + nested(70) + "\" {140}\r\n" + nested(70) + "\r\n", 64));

    auto deep = read_response("* XYZ " + nested(65) + "\r\n");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind, ParseError::Kind::TooDeep);

    auto r = read_response("* 12 FETCH (UID 42 X-DEEP " + nested(70) + ")\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(as_untagged<FetchHead>(*r).seq, 12u);
    EXPECT_EQ(as_untagged<FetchHead>(*r).uid, 42u);
}

TEST(OwnReaders, FetchHead) {
    struct Case {
        std::string frame;
        std::optional<own::FetchHeadResult> head;
    };
    const Case cases[] = {
        {"* 3 FETCH (FLAGS (\\Seen) UID 9)\r\n", own::FetchHeadResult{3, 9}},
        {"* +3 fetch (BODY[1] {3}\r\nUID)\r\n", own::FetchHeadResult{3, std::nullopt}},
        {"* 3 FETCH (BODY[HEADER] \"UID 5\" UID 6)\r\n", own::FetchHeadResult{3, 6}},
        {"* 3 FETCH (X (UID 5) UID 99999999999)\r\n", own::FetchHeadResult{3, std::nullopt}},
        {"* 3 FETCH (BODY[1] {x}\r\n)\r\n", std::nullopt},
        {"* 3 FETCH (BODY[1] {3\r\n)\r\n", std::nullopt},
        {"* x FETCH (UID 1)\r\n", std::nullopt},
        {"* 3 FETCHED (UID 1)\r\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(own::fetch_head(c.frame), c.head) << c.frame;
}

TEST(OwnReaders, ParseCode) {
    using K = ResponseCode::Kind;
    struct Case {
        std::string_view text;
        std::optional<K> kind;
        std::string_view rest;
    };
    const Case cases[] = {
        {"[UIDNEXT 4392] Predicted next UID", K::UidNext, "Predicted next UID"},
        {"[uidvalidity 17] x", K::UidValidity, "x"},
        {"[UIDNEXT] x", K::Other, "x"},
        {"[UIDNEXT abc] x", K::Other, "x"},
        {"[UIDNEXT 4294967296] x", K::Other, "x"},
        {"[UIDNEXT -] x", K::Other, "x"},
        {"[NOMODSEQ] Sorry", K::NoModSeq, "Sorry"},
        {"[MODIFIED 7,9] Conditional STORE failed", K::Modified, "Conditional STORE failed"},
        {"[BADCHARSET (UTF-8)] no", K::BadCharset, "no"},
        {"[unterminated text", std::nullopt, "[unterminated text"},
        {"plain text", std::nullopt, "plain text"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto [code, rest] = own::parse_code(c.text);
        EXPECT_EQ(code ? std::optional<K>(code->kind) : std::nullopt, c.kind) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
    }
    auto [append, t1] = own::parse_code("[APPENDUID 38505 3955] APPEND completed");
    EXPECT_EQ(append->number, 38505u);
    EXPECT_EQ(uidset::to_string(append->uids), "3955");
    auto [caps, t2] = own::parse_code("[CAPABILITY IMAP4rev1 IDLE] x");
    EXPECT_EQ(caps->names, (Names{"IMAP4rev1", "IDLE"}));
    auto [other, t3] = own::parse_code("[X-SOMETHING a b] x");
    EXPECT_EQ(*other, ResponseCode::other("X-SOMETHING", "a b"));
    auto [bare, t4] = own::parse_code("[UIDNEXT] x");
    EXPECT_EQ(*bare, ResponseCode::other("UIDNEXT"));
}

TEST(OwnReaders, FallbackChain) {
    // Lines the general parser gives up on still yield what the session needs.
    auto tagged = own::read_fallback("A7 OK [CLOSED] done\r\n");
    ASSERT_TRUE(tagged);
    EXPECT_EQ(as_tagged(*tagged).code->kind, ResponseCode::Kind::Closed);
    auto untagged = own::read_fallback("* ok [CLOSED] x\r\n");
    EXPECT_EQ(as_untagged<StatusResponse>(*untagged).code->kind, ResponseCode::Kind::Closed);
    auto plus = own::read_fallback("+ OK\r\n");
    EXPECT_EQ(std::get<Continue>(*plus).text, "OK");
    auto lsub = own::read_fallback("* LSUB (\\Marked) \".\" Work.Entw&APw-rfe\r\n");
    EXPECT_EQ(as_untagged<ListEntry>(*lsub).name, "Work.Entwürfe");
    EXPECT_EQ(as_untagged<ListEntry>(*lsub).delimiter, '.');
    auto list_bad_quote = own::read_fallback("* LIST () \"/ x\r\n");
    EXPECT_EQ(as_untagged<Other>(*list_bad_quote).name, "LIST");
    EXPECT_FALSE(own::read_fallback("  \r\n"));
}

}  // namespace
}  // namespace fm::imap::wire
