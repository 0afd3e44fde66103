#include "sync/first_seen.h"

#include <gtest/gtest.h>

#include <thread>

#include "store/tests/store_fixture.h"
#include "support/temp_dir.h"

namespace fm::sync::ops {
namespace {

IncomingMessage from(std::string addr) {
    IncomingMessage m;
    m.from = MessageAddress{"", std::move(addr)};
    return m;
}

class FirstSeenTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        auto s = store::Store::open(dir_.path() / "store", nullptr);
        ASSERT_TRUE(s.has_value()) << s.error().message();
        store_.emplace(std::move(*s));
        ASSERT_TRUE(store::testing::exec_job(*store_,
                                    "INSERT INTO domain_seen (domain, first_seen, message_count) "
                                    "VALUES ('known.example', 5, 7)"));
    }
    std::optional<store::Store> store_;
    std::shared_ptr<FirstSeenRegistry> registry_ = std::make_shared<FirstSeenRegistry>();
};

TEST_F(FirstSeenTest, ReportsEachUnseenRegistrableDomainOnce) {
    FirstSeenClaim claim(registry_);
    std::vector<IncomingMessage> rows = {from("a@mail.new.example"), from(" b@new.example "),
                                         from("no-at-sign"),         from("c@known.example"),
                                         from("d@sub.KNOWN.example"), IncomingMessage{}};
    auto fresh = lookup_first_seen(claim, *store_, rows);
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(*fresh, (std::unordered_set<std::string>{"new.example"}));
    // Kept after the batch: this claim never reports it again.
    claim.finish(std::vector<std::string>{"new.example"}, true);
    EXPECT_TRUE(registry_->claimed.empty());
    auto again = lookup_first_seen(claim, *store_, rows);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST_F(FirstSeenTest, ADomainClaimedByAnotherPassIsLeftToIt) {
    FirstSeenClaim first(registry_);
    FirstSeenClaim second(registry_);
    std::vector<IncomingMessage> rows = {from("x@shared.example")};
    auto a = lookup_first_seen(first, *store_, rows);
    auto b = lookup_first_seen(second, *store_, rows);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 1u);
    EXPECT_TRUE(b->empty());
    first.release();
    auto c = lookup_first_seen(second, *store_, rows);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size(), 1u);
}

TEST_F(FirstSeenTest, ConcurrentPassesReportADomainOnlyOnce) {
    std::vector<IncomingMessage> rows;
    for (int i = 0; i < 50; ++i) rows.push_back(from("u@d" + std::to_string(i) + ".example"));
    std::atomic<int> reported{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            FirstSeenClaim claim(registry_);
            auto fresh = lookup_first_seen(claim, *store_, rows);
            if (fresh) reported += static_cast<int>(fresh->size());
            // Held until the end of this pass, as while the batch is stored.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(reported.load(), 50);
    EXPECT_TRUE(registry_->claimed.empty());
}

}  // namespace
}  // namespace fm::sync::ops
