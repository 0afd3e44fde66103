// Conversation threading on a real store: keys, the subject fallback, Gmail
// conversations and merges.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "mime/message.h"
#include "mime/parser.h"
#include "store/ops/membership.h"
#include "store/ops/threading.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

TEST(ThreadKeys, NormalisedAndBounded) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {{" <<a@b>> ", "a@b"}, {"a@b", "a@b"}, {"<>", ""}, {"<<>>", ""},
                          {"\xc2\xa0<x>\t", "x"}, {"<a<b>c>", "a<b>c"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(normalize_message_id(c.in), c.out) << c.in;
    EXPECT_EQ(normalize_optional_message_id(std::nullopt), std::nullopt);

    std::vector<std::string> refs;
    for (int i = 1; i <= 70; ++i) refs.push_back("<r" + std::to_string(i) + "@x>");
    ThreadInputs in;
    in.message_id = "<self@x>";
    in.in_reply_to = "r70@x";  // equal to the last reference: looked up once
    in.references = refs;
    const auto keys = thread_keys(in);
    ASSERT_EQ(keys.size(), 65u);
    EXPECT_EQ(keys[0], "self@x");
    EXPECT_EQ(keys[1], "r70@x");
    EXPECT_EQ(keys[2], "r69@x");
    EXPECT_EQ(keys.back(), "r7@x");  // the six oldest are ignored
    in.message_id = "<>";
    in.in_reply_to = "A@X";
    in.references = {};
    EXPECT_EQ(thread_keys(in), (std::vector<std::string>{"A@X"}));
}

class ThreadingTest : public ApplyTest {
  protected:
    std::int64_t resolve(FetchedHeader h, std::int64_t account = 1) {
        auto m = job<MessageMeta>([&](WriteCtx& ctx) -> Expected<MessageMeta> {
            auto r = ops::insert_message(ctx, account, h);
            if (!r) return r;
            if (auto u = ops::upsert_membership(ctx, *r, account == 1 ? kInbox : kOtherInbox,
                                                std::nullopt, std::nullopt, 0, false);
                !u) {
                return std::unexpected(u.error());
            }
            return r;
        });
        EXPECT_TRUE(m) << m.error().message();
        return m ? m->thread_id : -1;
    }
    FetchedHeader reply(std::string id, std::string parent, std::int64_t date,
                        std::string subject = "Re: plan") {
        auto h = header(std::move(id), std::move(subject), date);
        h.in_reply_to = std::move(parent);
        return h;
    }
};

TEST_F(ThreadingTest, ChainsParentsLaterAndCaseSensitiveKeys) {
    const std::int64_t t = resolve(header("<a@x>", "Plan", 1000));
    EXPECT_EQ(value("SELECT subject_key FROM thread") == 0, true);
    EXPECT_EQ(resolve(reply("b@x", " <<a@x>> ", 2000)), t);
    EXPECT_NE(resolve(reply("c@x", "A@x", 2000, "Other")), t);  // case matters, no prefix
    // A reply arrives before its parent; the parent finds it by its own id.
    const std::int64_t child = resolve(reply("e@x", "d@x", 3000, "Topic"));
    EXPECT_EQ(resolve(header("d@x", "Topic", 2500)), child);
    // A later message repeating a claimed key does not move the claim.
    EXPECT_EQ(value("SELECT thread_id FROM thread_ref WHERE message_id_hdr = 'a@x'"), t);
}

TEST_F(ThreadingTest, SubjectFallbackWindowAndGmail) {
    const std::int64_t t = resolve(header("s1@x", "Budget", 10'000'000));
    // last_date is the membership-counted date: 10,000,000.
    EXPECT_EQ(resolve(header("s2@x", "Re: Budget", 10'000'000 + 1'209'600)), t);
    EXPECT_NE(resolve(header("s3@x", "Budget", 10'000'000)), t);  // no prefix: never by subject
    const std::int64_t far = resolve(header("s4@x", "AW: budget", 10'000'000 + 2 * 1'209'600 + 1));
    EXPECT_NE(far, t);

    auto g = header("g1@x", "Budget", 10'000'000);
    g.gm_thrid = 77;
    const std::int64_t gm = resolve(g);
    auto g2 = reply("g2@x", "s1@x", 10'000'001);
    g2.gm_thrid = 77;
    EXPECT_EQ(resolve(g2), gm);  // the server's grouping alone
    EXPECT_EQ(value("SELECT count(*) FROM thread_ref WHERE message_id_hdr LIKE 'g%'"), 0);
    // A Gmail conversation is never found by subject.
    EXPECT_NE(resolve(header("s5@x", "Re: Budget", 10'000'000)), gm);
    // A second thread with the same Gmail id is refused by the unique index.
    auto dup = run([](WriteCtx& ctx) -> Expected<void> {
        auto r = ops::insert_thread(ctx.conn, 1, 77, "x");
        if (!r) return std::unexpected(r.error());
        return {};
    });
    EXPECT_FALSE(dup);
}

TEST_F(ThreadingTest, MergeMovesMessagesClaimsAndCounters) {
    const std::int64_t low = resolve(header("p@x", "P", 100));
    const std::int64_t high = resolve(header("q@x", "Q", 200));
    const std::int64_t third = resolve(header("z@x", "Z", 300));
    ASSERT_LT(low, high);
    // Snooze one of the higher thread's messages so its Snoozed row is touched.
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET snoozed_until = 5000, mailbox_count = mailbox_count WHERE message_id_hdr = 'q@x'"));
    auto h = header("m@x", "Re: P", 400);
    h.in_reply_to = "q@x";
    h.references = {"p@x", "z@x"};
    auto events = job<std::vector<MailEvent>>([&](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        auto r = ops::insert_message(ctx, 1, h);
        if (!r) return std::unexpected(r.error());
        EXPECT_EQ(r->thread_id, low);
        return ctx.mail_events;
    });
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(value("SELECT count(*) FROM thread"), 1);
    EXPECT_EQ(value("SELECT count(DISTINCT thread_id) FROM message"), 1);
    EXPECT_EQ(value("SELECT count(DISTINCT thread_id) FROM thread_ref"), 1);
    EXPECT_EQ(value("SELECT message_count * 1000 + last_date FROM thread"), 3300);
    EXPECT_EQ(value("SELECT message_count FROM thread_mailbox"), 3);
    // Each merge notes the merged thread's rows (its visible and snoozed
    // ones), then the two threads.
    std::vector<MailEvent> threads;
    for (const auto& e : *events)
        if (e.kind == MailEvent::ThreadTouched) threads.push_back(e);
    ASSERT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads[0], MailEvent::thread_touched(std::nullopt, high));
    EXPECT_EQ(threads[1], MailEvent::thread_touched(std::nullopt, low));
    EXPECT_EQ(threads[2], MailEvent::thread_touched(std::nullopt, third));
    EXPECT_TRUE(std::find(events->begin(), events->end(), MailEvent::row_touched(-5000, 2)) != events->end());
}

TEST_F(ThreadingTest, SubjectFallbackCostsNoScanOfAllConversations) {
    // `threads` conversations of one account, each with a subject key of its
    // own; a reply matching nothing by id falls back to the subject.
    const auto lookup = [&](std::int64_t threads) {
        EXPECT_TRUE(exec_job(*store_, R"sql(
DELETE FROM thread_ref; DELETE FROM thread;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                                           std::to_string(threads) + R"sql()
INSERT INTO thread (id, account_id, last_date, message_count, subject_key)
  SELECT i, 1, 1000, 1, 'topic ' || i FROM n;
)sql"));
        std::uint64_t steps = 0;
        auto chosen = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
            ThreadInputs in;
            in.subject = "Re: topic 7";
            in.date = 1000;
            std::int64_t id = 0;
            bool ok = false;
            steps = vm_steps(
                ctx, [&]() -> Expected<void> {
                    auto t = ops::resolve_thread(ctx, 1, in);
                    if (!t) return std::unexpected(t.error());
                    id = *t;
                    return {};
                }, ok);
            if (!ok) return std::unexpected(sqlite_error("resolve failed"));
            return id;
        });
        EXPECT_TRUE(chosen && *chosen == 7);
        return steps;
    };
    const std::uint64_t small = lookup(250);
    const std::uint64_t large = lookup(4000);
    EXPECT_LT(large, 2 * small) << small << " -> " << large;
}

// A header as the sync mapping will hand it over: identifiers and dates from
// the parsed header fields.
FetchedHeader from_source(const std::string& raw) {
    const auto m = mime::parse(raw);
    EXPECT_TRUE(m.has_value());
    const auto h = mime::message::read_headers(*m);
    FetchedHeader f;
    f.message_id = h.message_id;
    if (!h.in_reply_to.empty()) f.in_reply_to = h.in_reply_to.front();
    f.references = h.references;
    f.subject = h.subject.value_or("");
    f.date = h.date.value_or(0);
    return f;
}

TEST_F(ThreadingTest, RealisticThreadSetsGroupAsReviewed) {
    // A hand-written set: a chain whose parent arrives last, a German and a
    // Swedish reply prefix, a broken chain joined by subject, a duplicate
    // Message-ID, and a Gmail subset; then the corpus messages that carry
    // References or In-Reply-To.
    struct Msg {
        const char* name;
        std::string raw;
    };
    const auto mail = [](std::string id, std::string subject, std::string extra, std::string date) {
        return "From: a@example.org\r\nSubject: " + subject + "\r\nDate: " + date +
               "\r\nMessage-ID: " + id + "\r\n" + extra + "\r\nbody\r\n";
    };
    std::vector<Msg> set = {
        {"q1", mail("<q1@x>", "Budget 2027", "", "Mon, 07 Dec 2026 09:00:00 +0000")},
        {"q3", mail("<q3@x>", "AW: Re: Budget 2027", "In-Reply-To: <q2@x>\r\nReferences: <q1@x> <q2@x>\r\n", "Mon, 07 Dec 2026 11:00:00 +0000")},
        {"q2", mail("<q2@x>", "Re: Budget 2027", "In-Reply-To: <q1@x>\r\n", "Mon, 07 Dec 2026 10:00:00 +0000")},
        {"sv", mail("<sv@x>", "SV: Budget 2027", "", "Tue, 08 Dec 2026 10:00:00 +0000")},
        {"other", mail("<o1@x>", "Budget 2027", "", "Tue, 08 Dec 2026 10:00:00 +0000")},
        {"dup", mail("<q1@x>", "Something else", "", "Wed, 09 Dec 2026 10:00:00 +0000")},
        {"flowed-root", mail("<root@example.org>", "Flowed text", "", "Tue, 08 Dec 2026 18:00:00 +0000")},
    };
    for (const char* name : {"flowed_qp.eml", "forwarded_chain.eml"}) {
        std::ifstream in(std::string(FM_MIME_CORPUS) + "/" + name, std::ios::binary);
        std::stringstream buf;
        buf << in.rdbuf();
        set.push_back({name, buf.str()});
    }
    std::map<std::string, std::int64_t> thread_of;
    for (const Msg& m : set) thread_of[m.name] = resolve(from_source(m.raw));
    // Reviewed groupings.
    EXPECT_EQ(thread_of["q2"], thread_of["q1"]);
    EXPECT_EQ(thread_of["q3"], thread_of["q1"]);
    EXPECT_EQ(thread_of["sv"], thread_of["q1"]);          // reply prefix, same subject, within 14 days
    EXPECT_NE(thread_of["other"], thread_of["q1"]);       // no prefix: never by subject
    EXPECT_EQ(thread_of["dup"], thread_of["q1"]);         // the claimed id wins over the subject
    EXPECT_EQ(thread_of["flowed_qp.eml"], thread_of["flowed-root"]);  // via References
    EXPECT_NE(thread_of["forwarded_chain.eml"], thread_of["q1"]);
    EXPECT_EQ(value("SELECT count(DISTINCT thread_id) FROM message"), 4);
}

}  // namespace
}  // namespace fm::store
