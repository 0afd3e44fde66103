// Id lookups, own addresses, account switches, affinity and the
// known-address tests on a real store.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "store/correspondent_reads.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class CorrespondentReadsTest : public ApplyTest {
  protected:
    void seed(const std::string& sql) {
        auto r = exec_job(*store_, sql);
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
};

TEST_F(CorrespondentReadsTest, ThreadIdsKeepTheGivenOrderAndRepeats) {
    seed(R"sql(
INSERT INTO thread (id, account_id) VALUES (30, 1), (50, 1);
INSERT INTO message (id, account_id, thread_id, date) VALUES (3, 1, 30, 0), (5, 1, 50, 0);
)sql");
    using V = std::vector<std::pair<std::int64_t, std::int64_t>>;
    const std::vector<std::int64_t> given = {5, 3, 5, 99, -3};
    EXPECT_EQ(read::message_thread_ids(*store_, given).value(), (V{{5, 50}, {3, 30}, {5, 50}}));
    EXPECT_TRUE(read::message_thread_ids(*store_, {}).value().empty());
    std::vector<std::int64_t> many;
    std::size_t stored = 0;
    for (std::int64_t i = -50'000; i < 50'000; ++i) {
        many.push_back(i % 7);
        stored += (i % 7 == 3 || i % 7 == 5) ? 1 : 0;
    }
    auto big = read::message_thread_ids(*store_, many).value();
    ASSERT_EQ(big.size(), stored);
    EXPECT_EQ(big.front(), (std::pair<std::int64_t, std::int64_t>{3, 30}));  // negatives have no rows
}

TEST_F(CorrespondentReadsTest, MessageAtUidAnswersNoneForAbsentUids) {
    seed(R"sql(
INSERT INTO thread (id, account_id) VALUES (1, 1);
INSERT INTO message (id, account_id, thread_id, date) VALUES (1, 1, 1, 0), (2, 1, 1, 0);
INSERT INTO message_mailbox (mailbox_id, message_id, uid, date) VALUES (7, 1, 0, 0), (7, 2, 4294967295, 0);
)sql");
    const std::tuple<std::int64_t, std::uint32_t, std::optional<std::int64_t>> cases[] = {
        {kFolder, 0u, 1}, {kFolder, 4294967295u, 2}, {kFolder, 5u, std::nullopt},
        {kInbox, 0u, std::nullopt},
    };
    for (const auto& [box, uid, want] : cases) {
        SCOPED_TRACE(uid);
        EXPECT_EQ(read::message_at_uid(*store_, box, uid).value(), want);
    }
}

TEST_F(CorrespondentReadsTest, OwnAddressesFoldCaseAndBlanks) {
    seed("INSERT INTO identity (account_id, name, address) VALUES (2, 'Alias', 'Ölaf@Example.ORG')");
    const std::pair<const char*, bool> cases[] = {
        {"me@example.com", true}, {"  ME@Example.com\t", true}, {"ölaf@example.org", true},
        {"ÖLAF@EXAMPLE.ORG", true}, {"other@example.org", true}, {"stranger@example.com", false},
        {"", false}, {"   ", false},
    };
    for (const auto& [addr, own] : cases) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(read::is_own_address(*store_, addr).value(), own);
    }
    EXPECT_FALSE(read::is_own_address(*store_, std::string("me@example.com\0x", 16)).value());
}

TEST_F(CorrespondentReadsTest, DefaultIdentityPrefersTheDefaultThenTheLowestId) {
    seed(R"sql(
INSERT INTO identity (id, account_id, name, address, is_default) VALUES
  (5, 1, 'five', 'a@x', 0), (3, 1, 'three', 'b@x', 0), (7, 2, 'seven', 'c@x', 1), (2, 2, 'two', 'd@x', 0);
UPDATE identity SET reply_to = 'r@x', signature_id = 4 WHERE id = 7;
)sql");
    EXPECT_EQ(read::default_identity(*store_, 1).value()->id, 3);
    auto seven = read::default_identity(*store_, 2).value();
    ASSERT_TRUE(seven);
    EXPECT_EQ(*seven, (IdentityRecord{7, 2, "seven", "c@x", "r@x", 4, true}));
    EXPECT_EQ(read::default_identity(*store_, std::nullopt).value()->id, 7);
    EXPECT_FALSE(read::default_identity(*store_, 404).value());
}

TEST_F(CorrespondentReadsTest, AccountEnabledReadsTrueForAMissingAccount) {
    seed("UPDATE account SET enabled = 0 WHERE id = 2");
    EXPECT_TRUE(read::account_enabled(*store_, 1).value());
    EXPECT_FALSE(read::account_enabled(*store_, 2).value());
    EXPECT_TRUE(read::account_enabled(*store_, 404).value());
}

TEST(AffinityScoreTest, FollowsTheLogarithmAndTheAgeWeight) {
    constexpr std::int64_t now = 1'700'000'000, year = 31'536'000;
    struct Case {
        std::int64_t sent, received, last;
        double want;
    };
    const Case cases[] = {
        {10, 0, now, std::log(21.0)},
        {0, 5, now, std::log(6.0)},
        {0, 0, now, 0.0},
        {10, 0, now - year, std::log(21.0) * 0.75},
        {10, 0, now - 10 * year, std::log(21.0) * (0.5 / 11 + 0.5)},
        {10, 0, now + year, std::log(21.0)},  // a future contact counts as now
        {-4, -9, now, 0.0},                   // negative counts as 0
        {10, 0, INT64_MIN, std::log(21.0) * 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sent) + " " + std::to_string(c.last));
        EXPECT_NEAR(affinity_score(c.sent, c.received, c.last, now), c.want, 1e-4);
    }
}

TEST_F(CorrespondentReadsTest, AffinityIsRelativeToTheStrongest) {
    constexpr std::int64_t now = 1'700'000'000;
    EXPECT_TRUE(read::correspondent_affinity(*store_, now).value().empty());
    seed("INSERT INTO contact_stat (addr, sent_count, received_count, last_contact) VALUES "
         "('zero@x', 0, 0, 0)");
    EXPECT_TRUE(read::correspondent_affinity(*store_, now).value().empty());
    seed("INSERT INTO contact_stat (addr, sent_count, received_count, last_contact) VALUES "
         "('a@x', 10, 0, 1700000000), ('b@x', 0, 5, 1700000000), ('neg@x', -5, -5, 9999999999)");
    auto map = read::correspondent_affinity(*store_, now).value();
    EXPECT_EQ(map.size(), 2u);
    EXPECT_FLOAT_EQ(map.at("a@x"), 1.0f);
    EXPECT_NEAR(map.at("b@x"), 0.5885, 1e-4);
}

TEST_F(CorrespondentReadsTest, KnownCorrespondentsAndVips) {
    seed(R"sql(
INSERT INTO vip (addr, created_at) VALUES ('vip@x.org', 0);
INSERT INTO contact_address (addr) VALUES ('card@x.org');
INSERT INTO contact_stat (addr, sent_count, received_count, last_contact) VALUES
  ('wrote@x.org', 1, 0, 0), ('heard@x.org', 0, 9, 0), ('odd@x.org', -1, 0, 0);
)sql");
    const std::tuple<const char*, bool, bool> cases[] = {
        {" VIP@X.org ", true, true}, {"card@X.ORG", false, true}, {"wrote@x.org", false, true},
        {"heard@x.org", false, false}, {"odd@x.org", false, false}, {"", false, false},
        {"nobody@x.org", false, false},
    };
    for (const auto& [addr, vip, known] : cases) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(read::is_vip(*store_, addr).value(), vip);
        EXPECT_EQ(read::is_known_correspondent(*store_, addr).value(), known);
    }
}

TEST_F(CorrespondentReadsTest, SetVipFoldsTheAddressAndTakesTheKnownName) {
    seed("INSERT INTO contact_stat (addr, name, sent_count) VALUES ('ann@x.org', 'Ann', 1)");
    auto empty = wait_reply_blocking(set_vip(*store_, "  \t ", true));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "empty address");
    ASSERT_NE(empty.error().param("field"), nullptr);
    ASSERT_TRUE(wait_reply_blocking(set_vip(*store_, " ANN@X.org ", true)));
    ASSERT_TRUE(wait_reply_blocking(set_vip(*store_, "Émile@X.org", true)));
    ASSERT_TRUE(wait_reply_blocking(set_vip(*store_, "ann@x.org", true)));  // already there
    using V = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(read::vips(*store_).value(), (V{{"ann@x.org", "Ann"}, {"émile@x.org", ""}}));
    EXPECT_TRUE(read::is_vip(*store_, "ÉMILE@x.org ").value());
    ASSERT_TRUE(wait_reply_blocking(set_vip(*store_, "ann@X.ORG", false)));
    EXPECT_EQ(read::vips(*store_).value(), (V{{"émile@x.org", ""}}));
}

TEST_F(CorrespondentReadsTest, VipWriteRaisesTheContactsFlagAndAnswersItsSyncChange) {
    seed("INSERT INTO contact_stat (addr, name, sent_count) VALUES ('ann@x.org', 'Ann', 1)");
    struct Out {
        VipSyncChange change;
        std::int64_t clock;
        bool raised;
    };
    auto run_vip = [&](std::string addr, bool add) {
        return job<Out>([addr, add](WriteCtx& ctx) -> Expected<Out> {
            auto c = write_vip(ctx, addr, add);
            if (!c) return std::unexpected(c.error());
            return Out{*c, ctx.clock, ctx.woken(Wake::Generation1)};
        });
    };
    for (int round = 0; round < 2; ++round) {  // marking again queues a put again
        auto put = run_vip("ann@x.org", true);
        ASSERT_TRUE(put) << put.error().message();
        EXPECT_TRUE(put->raised);
        EXPECT_EQ(put->change.key, "ann@x.org");
        EXPECT_FALSE(put->change.deletion);
        ASSERT_TRUE(put->change.value);
        const auto v = nlohmann::json::parse(*put->change.value);
        EXPECT_EQ(v.at("name"), "Ann");
        EXPECT_EQ(v.at("since").get<std::int64_t>(), put->clock);
    }
    auto unnamed = run_vip("new@x.org", true);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(nlohmann::json::parse(*unnamed->change.value).at("name"), "");
    auto removed = run_vip("ann@x.org", false);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->raised && removed->change.deletion);
    EXPECT_EQ(removed->change.value, std::nullopt);
    EXPECT_EQ(value("SELECT count(*) FROM vip"), 1);
}

// The cache keeps what it loaded until a commit raises the contacts flag;
// plain SQL below the writer's jobs does not reset it, which shows when a
// load was kept.
TEST_F(CorrespondentReadsTest, KnownAddressCacheVersionRule) {
    KnownAddressCache& cache = store_->known_addresses();
    seed("INSERT INTO vip (addr, created_at) VALUES ('a@x', 0)");
    auto reader = read::acquire_reader(*store_);
    ASSERT_TRUE(reader);
    Connection& conn = reader->conn();
    // A reset during the load: the load is used but not kept.
    struct Hook {
        KnownAddressCache* cache;
        bool done = false;
    } hook{&cache};
    sqlite3_progress_handler(
        conn.raw(), 1,
        [](void* p) {
            auto* h = static_cast<Hook*>(p);
            if (!h->done) h->cache->reset();
            h->done = true;
            return 0;
        },
        &hook);
    const std::uint64_t before = cache.version();
    auto first = cache.sets(conn);
    sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)->vip.contains("a@x"));
    EXPECT_EQ(cache.version(), before + 1);
    seed("INSERT INTO vip (addr, created_at) VALUES ('b@x', 0)");
    auto second = cache.sets(conn);
    ASSERT_TRUE(second);
    EXPECT_TRUE((*second)->vip.contains("b@x"));  // the first load was not kept
    seed("INSERT INTO vip (addr, created_at) VALUES ('c@x', 0)");
    auto third = cache.sets(conn);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->get(), second->get());  // kept
    EXPECT_FALSE((*third)->vip.contains("c@x"));
    // A job that raises the contacts flag empties it after its commit.
    ASSERT_TRUE(wait_reply_blocking(set_vip(*store_, "D@x", true)));
    auto fourth = cache.sets(conn);
    ASSERT_TRUE(fourth);
    EXPECT_TRUE((*fourth)->vip.contains("c@x") && (*fourth)->vip.contains("d@x"));
    // A value that is not text fails the load.
    seed("INSERT INTO contact_address (addr) VALUES (x'00ff')");
    cache.reset();
    auto bad = cache.sets(conn);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), ErrorCode::Internal);
}

TEST_F(CorrespondentReadsTest, ContactCardsReplaceAddressesAndTheHolder) {
    EXPECT_FALSE(read::is_known_correspondent(*store_, "bob@y.org").value());  // loads the cache
    auto holder = store_->contact_cards();
    EXPECT_EQ(holder->current().second, 0u);
    const std::vector<ContactCard> cards = {{"Ann", {" Ann@X.org", "ann@x.org", "   "}},
                                            {"", {"", "BOB@y.org", "Émile@Z.fr"}}};
    ASSERT_TRUE(wait_reply_blocking(submit_contact_addresses(*store_, cards)));
    EXPECT_EQ(value("SELECT count(*) FROM contact_address"), 3);
    EXPECT_EQ(value("SELECT count(*) FROM contact_address WHERE addr IN ('ann@x.org', 'bob@y.org', "
                    "'émile@z.fr')"),
              3);
    auto [held, version] = holder->current();
    EXPECT_EQ(*held, cards);  // as given, not folded
    EXPECT_EQ(version, 1u);
    EXPECT_TRUE(read::is_known_correspondent(*store_, " bob@Y.ORG").value());

    // Plain addresses replace the card addresses; the held cards stay.
    const std::vector<std::string> plain = {" Cy@W.org ", "cy@w.org", "", "\t"};
    ASSERT_TRUE(wait_reply_blocking(set_contact_addresses(*store_, plain)));
    EXPECT_EQ(value("SELECT count(*) FROM contact_address"), 1);
    EXPECT_FALSE(read::is_known_correspondent(*store_, "bob@y.org").value());
    EXPECT_TRUE(read::is_known_correspondent(*store_, "CY@w.org").value());
    EXPECT_EQ(holder->current().second, 1u);

    // A failed job leaves the holder as it was.
    seed("DROP TABLE contact_address");
    EXPECT_FALSE(wait_reply_blocking(submit_contact_addresses(*store_, {{"New", {"n@x.org"}}})));
    EXPECT_EQ(holder->current().second, 1u);
    EXPECT_EQ(*holder->current().first, cards);
}

}  // namespace
}  // namespace fm::store
