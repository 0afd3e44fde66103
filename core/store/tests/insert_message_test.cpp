// Storing new messages, Gmail label sets and correspondent domains on a real
// store, with the hostile headers the sync engine may hand over.
#include <gtest/gtest.h>

#include <limits>

#include "store/ops/domains.h"
#include "store/ops/insert_message.h"
#include "store/ops/sender.h"
#include "store/ops/threading.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class InsertTest : public ApplyTest {
  protected:
    Expected<MessageMeta> insert(const FetchedHeader& h, std::int64_t account = 1) {
        return job<MessageMeta>([&](WriteCtx& ctx) { return ops::insert_message(ctx, account, h); });
    }
    std::string text(const std::string& sql) {
        auto reader = read::acquire_reader(*store_);
        auto st = (*reader)->prepare(sql);
        if (!st || !st->step().value_or(false)) return "(none)";
        return st->is_null(0) ? "(null)" : st->text(0);
    }
};

TEST_F(InsertTest, DerivedColumns) {
    auto h = header("  <<Id-1@Host>> ", "Hello", 1000);
    h.from = MessageAddress{"Ana", "  Ana.B@Mail.Example.CO.UK "};
    h.sender_vouched = true;
    h.received = 0;
    h.snippet = std::string(300, 'x') + "\xc3\xa9";
    h.to = {{"", "t1@a"}, {"", "t2@a"}, {"T3", "t3@a"}};
    h.cc = {{"", "c1@b"}, {"", "c2@b"}};
    auto m = insert(h);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->received, 1000);
    EXPECT_EQ(text("SELECT message_id_hdr FROM message"), "Id-1@Host");
    EXPECT_EQ(text("SELECT from_addr FROM message"), "  Ana.B@Mail.Example.CO.UK ");
    EXPECT_EQ(text("SELECT from_lc FROM message"), "ana.b@mail.example.co.uk");
    EXPECT_EQ(text("SELECT sender_from_domain FROM message"), "mail.example.co.uk");
    EXPECT_EQ(text("SELECT sender_domain FROM message"), "example.co.uk");
    EXPECT_EQ(value("SELECT received FROM message"), 1000);
    EXPECT_EQ(value("SELECT length(snippet) FROM message"), 256);
    EXPECT_EQ(text("SELECT group_concat(role, ',') FROM (SELECT role FROM address ORDER BY rowid)"),
              "0,1,1,1,2,2");
    EXPECT_EQ(value("SELECT mailbox_count FROM message"), 0);

    // Not vouched: no domains; no From: empty sender columns; "<>" stores ''.
    auto n = header("<>", "x", 5);
    n.from.reset();
    ASSERT_TRUE(insert(n));
    EXPECT_EQ(text("SELECT message_id_hdr || '|' || from_addr || from_name || from_lc || sender_domain || sender_from_domain FROM message WHERE id = 2"), "|");
    EXPECT_EQ(value("SELECT count(*) FROM address WHERE message_id = 2"), 0);
    auto o = header("", "x", 5);
    o.from = MessageAddress{"", "a@b@Example.com"};
    ASSERT_TRUE(insert(o));
    EXPECT_EQ(text("SELECT message_id_hdr FROM message WHERE id = 3"), "(null)");
    EXPECT_EQ(text("SELECT sender_domain FROM message WHERE id = 3"), "");
    o.sender_vouched = true;
    ASSERT_TRUE(insert(o));
    EXPECT_EQ(text("SELECT sender_from_domain FROM message WHERE id = 4"), "example.com");
}

TEST_F(InsertTest, IdsStayAboveTheFloor) {
    ASSERT_TRUE(exec_job(*store_, "INSERT OR REPLACE INTO message_id_floor (id, last_id) VALUES (1, 250)"));
    EXPECT_EQ(insert(header("a@x", "a", 1))->id, 251);
    ASSERT_TRUE(exec_job(*store_, "UPDATE message_id_floor SET last_id = 10"));
    EXPECT_EQ(insert(header("b@x", "b", 1))->id, 252);
}

TEST_F(InsertTest, SpamStateAndEvents) {
    auto review = header("s@x", "s", 1);
    review.spam_band = 1;
    review.risk_level = 3;
    review.spam_reasons = {{1, "shape", 0.5f}, {2, "words", 0.25f}};
    auto events = job<std::vector<MailEvent>>([&](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        auto r = ops::insert_message(ctx, 1, review);
        if (!r) return std::unexpected(r.error());
        EXPECT_TRUE(ctx.woken(Wake::Index));
        EXPECT_EQ(ctx.flag_updates.size(), 1u);
        return ctx.mail_events;
    });
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0], MailEvent::review_changed(std::nullopt, 1, true));
    EXPECT_EQ(value("SELECT count(*) FROM spam_reason WHERE message_id = 1"), 2);
    auto ham = header("h@x", "h", 1);
    ham.spam_reasons = {{1, "x", 1.0f}};
    auto quiet = job<std::size_t>([&](WriteCtx& ctx) -> Expected<std::size_t> {
        auto r = ops::insert_message(ctx, 1, ham);
        if (!r) return std::unexpected(r.error());
        return ctx.mail_events.size();
    });
    EXPECT_EQ(quiet.value(), 0u);
    EXPECT_EQ(value("SELECT count(*) FROM spam_reason WHERE message_id = 2"), 1);
}

TEST_F(InsertTest, RemindersAnsweredByOthers) {
    auto first = insert(header("q@x", "Q", 100));
    ASSERT_TRUE(first);
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO reminder (message_id, due, state, created_at) VALUES (1, 500, 1, 0)"));
    auto mine = header("r1@x", "Re: Q", 200);
    mine.in_reply_to = "q@x";
    mine.from = MessageAddress{"Me", " ME@example.com"};
    ASSERT_TRUE(insert(mine));
    EXPECT_EQ(value("SELECT count(*) FROM reminder"), 1);  // the user's own reply keeps it
    auto theirs = header("r2@x", "Re: Q", 300);
    theirs.in_reply_to = "q@x";
    ASSERT_TRUE(insert(theirs));
    EXPECT_EQ(value("SELECT count(*) FROM reminder"), 0);
}

TEST_F(InsertTest, HostileHeaders) {
    auto h = header(std::string(100'000, 'i') + "@x", std::string(2000, 'R') , std::numeric_limits<std::int64_t>::max());
    for (int i = 0; i < 10'000; ++i) h.references.push_back("<ref" + std::to_string(i) + "@x>");
    h.in_reply_to = "<>";
    for (int i = 0; i < 1000; ++i) h.to.push_back({"n\x01\x00" "x", "r" + std::to_string(i) + "@x"});
    h.from = MessageAddress{std::string("N\0ul", 4), "a@b"};
    h.received = std::numeric_limits<std::int64_t>::min();
    auto m = insert(h);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(value("SELECT count(*) FROM thread_ref"), 65);  // own id + the last 64 references
    EXPECT_EQ(value("SELECT count(*) FROM address"), 1001);
    EXPECT_EQ(value("SELECT received = date FROM message"), 1);
    // A reply at the other extreme: the subject window saturates.
    auto low = header("low@x", "Re: " + std::string(2000, 'R'), std::numeric_limits<std::int64_t>::min());
    auto lm = insert(low);
    ASSERT_TRUE(lm);
    auto prefixes = header("p@x", "Re: Re: AW: Fwd:", 5);
    auto pm = insert(prefixes);
    ASSERT_TRUE(pm);
    EXPECT_EQ(value("SELECT subject_key = '' FROM thread WHERE id = " + std::to_string(pm->thread_id)), 1);
}

class LabelTest : public InsertTest {};

TEST_F(LabelTest, LabelSetsFollowTheServer) {
    auto m = insert(header("l@x", "L", 10)).value();
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        if (auto r = ops::upsert_membership(ctx, m, kAll, 1, std::nullopt, 0, false); !r) return r;
        if (auto r = ops::upsert_membership(ctx, m, kFolder, 1, std::nullopt, 0, false); !r) return r;
        return ops::upsert_membership(ctx, m, kArchive, std::nullopt, std::nullopt, 2, false);
    }));
    const auto reload = [&] {
        auto r = job<std::optional<MessageMeta>>([&](WriteCtx& ctx) { return load_message_meta(ctx.conn, m.id); });
        m = **r;
    };
    const auto boxes = [&] {
        return text("SELECT group_concat(mailbox_id || ':' || state, ',') FROM (SELECT * FROM message_mailbox ORDER BY mailbox_id)");
    };
    // A label of another account, or an unknown id: refused, nothing changed.
    for (std::int64_t bad : {kOtherFolder, std::int64_t{999}}) {
        reload();
        const std::vector<std::int64_t> labels{kInbox, bad};
        auto r = run([&](WriteCtx& ctx) { return ops::apply_gmail_labels(ctx, m, 1, kAll, labels); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), ErrorCode::NotFound);
        EXPECT_EQ(r.error().message(), "label mailbox " + std::to_string(bad) + " not in account 1");
        EXPECT_EQ(boxes(), "6:2,7:0,8:0");
    }
    reload();
    const std::vector<std::int64_t> d{kInbox, kAll, kInbox};
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::apply_gmail_labels(ctx, m, 1, kAll, d); }));
    EXPECT_EQ(boxes(), "1:0,6:2,8:0");  // folder removed, arriving archive kept, inbox added
    reload();
    const std::vector<std::int64_t> a{kArchive};
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::apply_gmail_labels(ctx, m, 1, kAll, a); }));
    EXPECT_EQ(boxes(), "6:0,8:0");
    reload();
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::apply_gmail_labels(ctx, m, 1, kAll, {}); }));
    EXPECT_EQ(boxes(), "8:0");
    EXPECT_EQ(value("SELECT mailbox_count FROM message"), 1);
}

TEST_F(InsertTest, CorrespondentDomainsFromSentMail) {
    auto seen = header("v@x", "V", 10);
    seen.from = MessageAddress{"", "x@partner.example"};
    seen.sender_vouched = true;
    auto v = insert(seen).value();
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::upsert_membership(ctx, v, kInbox, 1, std::nullopt, 0, false); }));

    auto sent = header("out@x", "Out", 20);
    sent.from = MessageAddress{"Me", "me@example.com"};
    sent.to = {{"", "a@Partner.Example"}, {"", "b@PARTNER.example"}, {"", "bad@"}, {"", "nobody"}};
    sent.reply_to = {{"", "r@replyto.example"}};
    auto s = insert(sent).value();
    auto events = job<std::vector<MailEvent>>([&](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        if (auto r = ops::upsert_membership(ctx, s, kSent, 1, std::nullopt, 0, true); !r) return std::unexpected(r.error());
        return ctx.mail_events;
    });
    ASSERT_TRUE(events);
    EXPECT_EQ(text("SELECT group_concat(domain) FROM correspondent_domain"), "partner.example");
    // The new domain redraws the vouched message from it.
    EXPECT_NE(std::find(events->begin(), events->end(), MailEvent::row_touched(10, v.id)), events->end());
    EXPECT_EQ(value("SELECT sum(sent_count) FROM contact_stat"), 4);
    // Recording again inserts and redraws nothing.
    auto again = job<std::size_t>([&](WriteCtx& ctx) -> Expected<std::size_t> {
        if (auto r = record_correspondent_domains(ctx, s.id, std::nullopt); !r) return std::unexpected(r.error());
        return ctx.mail_events.size();
    });
    EXPECT_EQ(again.value(), 0u);
    EXPECT_EQ(value("SELECT count(*) FROM correspondent_domain"), 1);

    ASSERT_TRUE(exec_job(*store_, "INSERT INTO domain_seen (domain, first_seen, message_count) VALUES ('\xc3\xa4rger.example', 5, 7)"));
    auto found = job<std::optional<std::pair<std::int64_t, std::int64_t>>>(
        [](WriteCtx& ctx) { return lookup_domain_seen(ctx.conn, " \xc3\x84RGER.Example.. "); });
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->second, 7);

    SenderDomainCache cache;
    auto known = job<bool>([&](WriteCtx& ctx) { return sender_domain_known(cache, ctx.conn, "partner.example", "", 0); });
    EXPECT_TRUE(known.value());
    auto unknown = job<bool>([&](WriteCtx& ctx) { return sender_domain_known(cache, ctx.conn, "stranger.example", "", 0); });
    EXPECT_FALSE(unknown.value());
}

TEST_F(InsertTest, ContactCounts) {
    const auto received = [&](std::uint8_t role, std::string name, std::string addr, std::int64_t date) {
        return run([=](WriteCtx& ctx) { return note_received_contact(ctx, role, name, addr, date); });
    };
    ASSERT_TRUE(received(mailbox_role::kInbox, "Ana", "  Ana@X.example ", 200));
    ASSERT_TRUE(received(mailbox_role::kInbox, "", "ana@x.example", 100));
    ASSERT_TRUE(received(mailbox_role::kSent, "Ana", "ana@x.example", 300));
    ASSERT_TRUE(received(mailbox_role::kInbox, "Me", "ME@example.com", 300));
    ASSERT_TRUE(received(mailbox_role::kInbox, "", "   ", 300));
    EXPECT_EQ(text("SELECT addr || '|' || name || '|' || received_count || '|' || last_contact FROM contact_stat"),
              "ana@x.example|Ana|2|200");

    auto sent = header("c@x", "c", 500);
    sent.to = {{"Bob", "BOB@y.example"}, {"", ""}};
    sent.cc = {{"", "bob@y.example"}};
    auto m = insert(sent).value();
    auto woke = job<bool>([&](WriteCtx& ctx) -> Expected<bool> {
        if (auto r = add_sent_contacts(ctx, m.id, std::nullopt, 500); !r) return std::unexpected(r.error());
        if (auto r = mark_for_reindex(ctx, m.id); !r) return std::unexpected(r.error());
        return ctx.woken(Wake::Generation1) && ctx.woken(Wake::Index);
    });
    EXPECT_TRUE(woke.value());
    EXPECT_EQ(text("SELECT name || '|' || sent_count || '|' || last_contact FROM contact_stat WHERE addr = 'bob@y.example'"),
              "Bob|1|500");
    EXPECT_EQ(value("SELECT index_gen FROM message WHERE id = " + std::to_string(m.id)), 1);
}

TEST_F(InsertTest, WriterCacheLoadsAndLooksUp) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO identity (id, account_id, name, address) VALUES (1, 1, 'Me', 'ME@Example.com'), (2, 1, '', '');
INSERT INTO mailbox (id, account_id, path, role) VALUES (30, 1, 'Odd', 'weird'), (31, 99, 'Orphan', 'inbox');
INSERT INTO pending_flag (op_id, message_id, mask) VALUES (1, 5, 1), (2, 5, 4), (3, 6, 8);
)sql"));
    auto caches = job<WriterCaches>([](WriteCtx& ctx) { return load_writer_caches(ctx.conn); });
    ASSERT_TRUE(caches) << caches.error().message();
    EXPECT_EQ(caches->pending_flags.at(5), 5u);
    EXPECT_EQ(caches->pending_flags.at(6), 8u);
    EXPECT_EQ(caches->own_addresses.size(), 2u);  // me@example.com once, other@example.org
    EXPECT_TRUE(caches->own_addresses.contains("me@example.com"));
    EXPECT_FALSE(caches->own_addresses.contains(""));
    auto odd = lookup_mailbox(caches->mailboxes, 30);
    EXPECT_EQ(odd->role, kNoRole);
    EXPECT_FALSE(odd->role_is_inbox);
    auto orphan = lookup_mailbox(caches->mailboxes, 31);
    EXPECT_TRUE(orphan->role_is_inbox);
    EXPECT_FALSE(orphan->account_is_local);
    auto missing = lookup_mailbox(caches->mailboxes, 404);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message(), "mailbox 404");
    EXPECT_EQ(lookup_account_kind(caches->account_is_local, 7).error().message(), "account 7");
    EXPECT_FALSE(lookup_account_kind(caches->account_is_local, 1).value());
}

TEST_F(InsertTest, SenderFieldsAndSourceReference) {
    auto h = header("sf@x", "S", 1000);
    h.from = MessageAddress{"", " <Ana@Sub.Example.COM.> "};
    auto m = insert(h).value();
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET received = 0"));
    const auto update = [&](bool vouched, std::int64_t received) {
        return job<std::size_t>([=](WriteCtx& ctx) -> Expected<std::size_t> {
            if (auto r = ops::update_sender_fields(ctx, m.id, vouched, received); !r)
                return std::unexpected(r.error());
            return ctx.mail_events.size();
        });
    };
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::upsert_membership(ctx, m, kInbox, 1, std::nullopt, 0, false); }));
    EXPECT_GT(update(true, 0).value(), 0u);
    EXPECT_EQ(text("SELECT sender_from_domain || '|' || sender_domain || '|' || received FROM message"),
              "sub.example.com|example.com|1000");
    EXPECT_EQ(update(true, 5000).value(), 0u);  // same values, received set: nothing
    EXPECT_EQ(value("SELECT received FROM message"), 1000);
    update(false, 0);
    EXPECT_EQ(text("SELECT sender_vouched || sender_from_domain || sender_domain FROM message"), "0");
    EXPECT_EQ(from_domain(true, "a@"), "");
    EXPECT_EQ(sender_domain_of(true, "a@"), "");
    EXPECT_EQ(sender_domain_of(true, "nobody"), "");

    // The stored source: none without a blob; found in either blob table.
    EXPECT_FALSE(job<std::optional<MessageSourceRef>>([&](WriteCtx& ctx) { return message_source_ref(ctx.conn, m.id); }).value());
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO blob_pack (id, hash, pack, offset, length, raw_len, created_at) VALUES (77, zeroblob(32), 0, 40, 1, 1, 0); UPDATE message SET blob_id = 77"));
    auto ref = job<std::optional<MessageSourceRef>>([&](WriteCtx& ctx) { return message_source_ref(ctx.conn, m.id); });
    ASSERT_TRUE(ref && *ref);
    EXPECT_EQ((*ref)->message_id_hdr, "sf@x");
    EXPECT_EQ(job<std::optional<std::int64_t>>([&](WriteCtx& ctx) { return message_blob_id(ctx.conn, m.id); }).value(), 77);
}

TEST_F(InsertTest, DomainHistoryFindsCleanNeighbours) {
    constexpr std::int64_t kDay = 86'400;
    const auto add = [&](std::int64_t received, int risk) {
        auto h = header("", "x", received);
        h.from = MessageAddress{"", "a@shop.example"};
        h.sender_vouched = true;
        h.received = received;
        h.risk_level = static_cast<std::uint8_t>(risk);
        return insert(h).value().id;
    };
    add(10 * kDay + 5, 0);
    const std::int64_t risky = add(12 * kDay, 2);
    (void)risky;
    auto probe = [&](std::int64_t day) {
        return job<std::optional<std::int64_t>>([=](WriteCtx& ctx) {
            return nearest_clean_received(ctx.conn, "shop.example", day, -1);
        }).value();
    };
    EXPECT_EQ(probe(11), 10 * kDay + 5);  // earlier clean message
    EXPECT_EQ(probe(9), 10 * kDay + 5);   // later clean message
    EXPECT_EQ(probe(10), std::nullopt);   // only the day itself and a risky one
    SenderDomainCache cache;
    EXPECT_FALSE(job<bool>([&](WriteCtx& ctx) { return sender_domain_known(cache, ctx.conn, "shop.example", "", 10 * kDay + 9); }).value());
    EXPECT_TRUE(job<bool>([&](WriteCtx& ctx) { return sender_domain_known(cache, ctx.conn, "shop.example", "", 11 * kDay); }).value());
}

}  // namespace
}  // namespace fm::store
