// Summary rows and the sender classifiers behind their new-sender-domain mark.
#include <gtest/gtest.h>

#include "store/ops/sender_names.h"
#include "store/ops/summary.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

TEST(SenderNames, ClassifierTable) {
    struct Case {
        std::string_view name, addr, domain;
        bool organisation;
    };
    const Case cases[] = {
        {"Ana", "no-reply@x.example", "x.example", true},
        {"Ana", "Do.Not.Reply+news@x.example", "x.example", true},
        {"", "MAILER-DAEMON@x.example", "x.example", true},
        {"Ana", "billing-team@x.example", "x.example", true},
        {"Ana", "a@sales@x.example", "x.example", false},  // local part before the last @
        {"   ", "ana@x.example", "x.example", false},
        {"Alder GmbH", "mx7@alder.de", "alder.de", true},
        {"Alder Shop", "mx7@aldershop.de", "aldershop.de", true},
        {"Alder Shop", "alder@aldershop.de", "aldershop.de", false},
        {"John Smith", "j.smith@johnsmith.example", "johnsmith.example", false},
        {"John Smith", "john.smith@johnsmith.example", "johnsmith.example", false},
        {"John Smith", "sales@johnsmith.example", "johnsmith.example", true},
        {"Alder Ltd", "ana@unrelated.example", "unrelated.example", true},
        {"Ltd", "ana@unrelated.example", "unrelated.example", false},
        {"Alder Newsletter", "ana@unrelated.example", "unrelated.example", true},
        {"Ab", "ana@ab.example", "ab.example", false},  // two-letter label skips the label test
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_sender_name(c.name, c.addr, c.domain), c.organisation)
            << c.name << " <" << c.addr << ">";
    EXPECT_EQ(alnum_lower("Stra\xc3\x9f" "e 12 \xe2\x80\x93 Nord!"), "stra\xc3\x9f" "e12nord");
    EXPECT_EQ(fold_local_part("Mailer-Daemon.X_y"), "mailerdaemonxy");
    EXPECT_TRUE(is_provider_domain("gmail.com."));
    EXPECT_FALSE(is_provider_domain("example.com"));
}

class SummaryTest : public ApplyTest {
  protected:
    std::vector<SummaryRow> summary(std::vector<std::int64_t> ids) {
        auto r = job<std::vector<SummaryRow>>([&](WriteCtx& ctx) { return message_summary(ctx.conn, ids); });
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(std::vector<SummaryRow>{});
    }
    MessageMeta add(FetchedHeader h) {
        auto m = job<MessageMeta>([&](WriteCtx& ctx) -> Expected<MessageMeta> {
            auto r = ops::insert_message(ctx, 1, h);
            if (!r) return r;
            if (auto u = ops::upsert_membership(ctx, *r, kInbox, std::nullopt, std::nullopt, 0, false); !u)
                return std::unexpected(u.error());
            return r;
        });
        return m.value();
    }
};

TEST_F(SummaryTest, MessagesAndDraftsInOrder) {
    auto h = header("a@x", "Hello", 100);
    h.from = MessageAddress{"  ", "ana@partner.example"};
    h.spam_band = 2;
    h.spam_reasons = {{1, "shape", 1.0f}};
    const MessageMeta m = add(h);
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO identity (id, account_id, name, address) VALUES (4, 1, 'Me Myself', 'me@example.com');
INSERT INTO draft (id, account_id, identity_id, text, message_id_hdr, created_at, updated_at)
  VALUES (3, 1, 4, 'line one' || char(10) || char(10) || '   line two  ', 'd@x', 0, 77),
         (5, 1, 99, '', 'e@x', 0, 78);
INSERT INTO draft_attachment (draft_id, blob_id, filename, mime_type, size, content_id) VALUES (3, 1, 'a', 'b', 1, NULL);
)sql"));
    const auto rows = summary({m.id, -3, 999999, -5});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, m.id);
    EXPECT_FALSE(rows[0].spam_reason);  // band 2
    EXPECT_EQ(rows[0].participants, std::vector<std::string>{"ana"});
    EXPECT_EQ(rows[0].thread_unread, 1u);
    EXPECT_EQ(rows[1].id, -3);
    EXPECT_EQ(rows[1].snippet, "line one line two");
    EXPECT_EQ(rows[1].flags, 17u);
    EXPECT_TRUE(rows[1].has_attachments);
    EXPECT_EQ(rows[1].participants, std::vector<std::string>{"Me Myself"});
    EXPECT_EQ(rows[1].date, 77);
    EXPECT_EQ(rows[2].from_addr, "");  // identity gone
    EXPECT_EQ(rows[2].participants, std::vector<std::string>{""});
}

TEST_F(SummaryTest, NewSenderDomainMark) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO correspondent_domain (domain) VALUES ('partner.example')"));
    auto h = header("k@x", "Known", 100);
    h.from = MessageAddress{"Partner Sales", "ana@mail.partner.example"};
    h.sender_vouched = true;
    const MessageMeta known = add(h);
    auto rows = summary({known.id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].new_sender_domain, "mail.partner.example");
    EXPECT_TRUE(rows[0].aux_flag);  // a role name word
    // The same message visible in the trash carries no mark.
    MessageMeta moved = known;
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::upsert_membership(ctx, moved, kTrash, std::nullopt, std::nullopt, 0, false); }));
    EXPECT_FALSE(summary({known.id})[0].new_sender_domain);
    // Own and provider domains never carry it.
    for (const char* addr : {"boss@example.com", "x@gmail.com"}) {
        auto o = header(std::string(addr) + "-id", "x", 100);
        o.from = MessageAddress{"", addr};
        o.sender_vouched = true;
        const MessageMeta own = add(o);
        ASSERT_TRUE(exec_job(*store_, std::string("INSERT OR IGNORE INTO correspondent_domain (domain) VALUES ('") +
                                          (std::string(addr).find("gmail") != std::string::npos ? "gmail.com" : "example.com") + "')"));
        EXPECT_FALSE(summary({own.id})[0].new_sender_domain) << addr;
    }
}

}  // namespace
}  // namespace fm::store
