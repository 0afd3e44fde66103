// The sync status rules, the offline notice and the fetch control, without a
// display.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Shared/FetchButton.h"
#include "kit/AnimationPreferences.h"
#include "mainwindow/MailFetch.h"
#include "mainwindow/OfflineBanner.h"
#include "mainwindow/SyncStatus.h"
#include "platform/Localized.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/ui/qt_printers.h"

namespace fm::ui {
namespace {

using namespace std::chrono_literals;

TimePoint at(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000);

struct LineCase {
    const char* name;
    SyncStateMap states;
    std::optional<QString> line;
    SidebarStatusKind kind;
    CompanionState companion;
};

TEST(SyncStatus, LineDotAndMascotFollowTheFirstRuleThatApplies) {
    auto defaults = UserDefaults::memoryOnly();
    const std::map<std::int64_t, QString> names = {{1, "Work"}, {2, "Home"}};
    const std::vector<LineCase> cases = {
        {"error over syncing", {{1, SyncState::error("Password wrong")}, {2, SyncState::syncing(SyncPhase::folders())}},
         QString("Work \u00B7 Password wrong"), SidebarStatusKind::failed, CompanionState::error},
        {"error without a name", {{7, SyncState::error("Gone")}}, QString("Gone"), SidebarStatusKind::failed,
         CompanionState::error},
        {"error with an empty message", {{2, SyncState::error("")}}, QString("Home"), SidebarStatusKind::failed,
         CompanionState::error},
        {"progress sums", {{1, SyncState::syncing(SyncPhase::progress(3, 10))},
                           {2, SyncState::syncing(SyncPhase::progress(5, 20))}},
         localizedFormat("sync.progress %lld %lld", {8, 30}), SidebarStatusKind::working, CompanionState::fetching},
        {"most advanced phase", {{1, SyncState::syncing(SyncPhase::folders())}, {2, SyncState::syncing(SyncPhase::changes())}},
         localized("sync.changes"), SidebarStatusKind::working, CompanionState::fetching},
        {"connecting over offline", {{1, SyncState::connecting()}, {2, SyncState::offline()}},
         localized("sync.connecting"), SidebarStatusKind::working, CompanionState::fetching},
        {"all offline, no stored switches", {{1, SyncState::offline()}, {2, SyncState::offline()}},
         localized("companion.offline"), SidebarStatusKind::offline, CompanionState::offline},
        {"idle: the earliest last sync", {{1, SyncState::idle(at(1'800'000'000 - 300))},
                                          {2, SyncState::idle(at(1'800'000'000 - 7200))}},
         localizedFormat("sync.idle %@", {Localized::relativeDate(kNow.addSecs(-7200), kNow)}), SidebarStatusKind::idle,
         CompanionState::idle},
        {"empty map", {}, std::nullopt, SidebarStatusKind::idle, CompanionState::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncSummary s = summarize(c.states, names, *defaults, kNow);
        EXPECT_EQ(s.line, c.line);
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(companionState(s.states, false), c.companion);
        EXPECT_EQ(s.failed, c.kind == SidebarStatusKind::failed);
    }
    EXPECT_NE(localized("sync.changes"), localized("sync.folders"));
}

TEST(SyncStatus, OfflineTextFollowsTheAnimationSwitches) {
    auto defaults = UserDefaults::memoryOnly();
    const SyncStateMap offline = {{1, SyncState::offline()}};
    EXPECT_EQ(syncLine(offline, {}, *defaults, kNow), localized("companion.offline"));
    defaults->set(AnimationPreferences::key(AnimationFeature::companion), false);
    EXPECT_EQ(syncLine(offline, {}, *defaults, kNow), localized("sync.offline"));
    defaults->set(AnimationPreferences::key(AnimationFeature::companion), true);
    defaults->set(AnimationPreferences::kMasterKey, false);
    EXPECT_EQ(syncLine(offline, {}, *defaults, kNow), localized("sync.offline"));
}

TEST(SyncStatus, SendingAndImportTextsTakeTheLine) {
    auto defaults = UserDefaults::memoryOnly();
    const SyncSummary failing = summarize({{1, SyncState::error("Bad")}}, {}, *defaults, kNow);
    // The import text shows over a failure, without the error flag.
    EXPECT_EQ(chooseStatusLine(QString("Importing 3 of 9"), false, failing, true),
              (StatusLine{QString("Importing 3 of 9"), false, SidebarStatusKind::working, false}));
    // A send replaces an existing line only, and never a failure.
    const SyncSummary empty = summarize({}, {}, *defaults, kNow);
    EXPECT_EQ(chooseStatusLine(std::nullopt, true, empty, false), (StatusLine{std::nullopt, false, SidebarStatusKind::idle, false}));
    const SyncSummary idle = summarize({{1, SyncState::idle(at(1'800'000'000 - 60))}}, {}, *defaults, kNow);
    EXPECT_EQ(chooseStatusLine(std::nullopt, true, idle, true).text, localized("sync.sending"));
    EXPECT_EQ(chooseStatusLine(std::nullopt, true, failing, true),
              (StatusLine{failing.line, true, SidebarStatusKind::failed, true}));
    EXPECT_EQ(companionState({SyncState::idle(at(0))}, true), CompanionState::sending);
    EXPECT_EQ(companionState({SyncState::error("x")}, true), CompanionState::error);
}

TEST(SyncStatus, AccountNames) {
    EXPECT_EQ(accountName({1, "", "a@example.org", false}), "a@example.org");
    EXPECT_EQ(accountName({2, "", "", true}), "");
    EXPECT_EQ(accountName({3, "Local", "", true}), localized("sidebar.on_my_mac"));
    EXPECT_EQ(accountName({4, "Work", "w@example.org", false}), "Work");
    EXPECT_EQ(localized("sidebar.on_my_mac"), "On This Computer");
}

TEST(OfflineNotice, ScopeAndDecision) {
    const std::vector<StatusAccount> accounts = {{1, "Work", "", false}, {2, "Home", "", false}};
    const auto names = accountNames(accounts);
    const std::vector<std::int64_t> order = {1, 2};
    const OfflineNotice::MailboxLookup lookup = [](std::int64_t id) -> std::optional<Mailbox> {
        if (id == 10) return Mailbox{.id = 10, .accountId = 1, .path = "INBOX", .role = MailboxRole::inbox};
        if (id == 20) return Mailbox{.id = 20, .accountId = 2, .path = "INBOX", .role = MailboxRole::inbox};
        return std::nullopt;
    };
    const ViewKey unified = ViewKey::unifiedInbox();
    auto notice = [&](const ViewKey& view, const SyncStateMap& states) {
        return OfflineNotice::make(states, OfflineNotice::scope(view, accounts, lookup), names, order);
    };
    const SyncStateMap oneOffline = {{1, SyncState::offline()}, {2, SyncState::idle(at(5))}};
    EXPECT_EQ(notice(unified, oneOffline), OfflineNotice::accounts({"Work"}));
    EXPECT_EQ(notice(unified, {{1, SyncState::offline()}, {2, SyncState::offline()}}), OfflineNotice::offline());
    EXPECT_EQ(notice(unified, {{1, SyncState::offline()}}), OfflineNotice::offline());  // only known states count
    EXPECT_EQ(notice(ViewKey::outbox(), {{1, SyncState::offline()}, {2, SyncState::offline()}}),
              std::nullopt);
    EXPECT_EQ(notice(ViewKey::mailbox(20), oneOffline), std::nullopt);
    EXPECT_EQ(notice(ViewKey::mailbox(10), oneOffline), OfflineNotice::offline());
    EXPECT_EQ(notice(ViewKey::mailbox(99), oneOffline), OfflineNotice::accounts({"Work"}));  // base set
    EXPECT_EQ(notice(unified, {}), std::nullopt);

    // Accounts missing from the model come last, by id; missing names read
    // "sync.detail.account".
    const SyncStateMap strangers = {{9, SyncState::offline()}, {2, SyncState::offline()}, {5, SyncState::offline()},
                                    {1, SyncState::idle(at(5))}};
    EXPECT_EQ(OfflineNotice::make(strangers, {1, 2, 5, 9}, names, order),
              OfflineNotice::accounts({"Home", localized("sync.detail.account"), localized("sync.detail.account")}));
    EXPECT_EQ(OfflineNotice::make(strangers, {1, 2, 5, 9}, {{1, "Work"}, {2, "Home"}, {5, "Five"}, {9, "Nine"}}, order),
              OfflineNotice::accounts({"Home", "Five", "Nine"}));
    EXPECT_EQ(OfflineNotice::offline().text(), localized("content.offline"));
    EXPECT_EQ(OfflineNotice::accounts({"Work", "Home"}).text(),
              localizedFormat("content.offline.accounts %@", {Localized::list({"Work", "Home"})}));
}

// A fetch seam that counts its calls and answers as told.
class CountingFetch final : public FetchCore {
  public:
    std::vector<CoreFetchInterval> intervals;
    int fetches = 0;
    bool failInterval = false;
    bool failFetch = false;
    std::vector<Done> pending;
    std::expected<void, ffi::FfiError> setFetchInterval(const CoreFetchInterval& interval) override {
        intervals.push_back(interval);
        if (failInterval) return std::unexpected(ffi::FfiError{ErrorCode::InvalidArgument, "error.invalid_argument", {}, "no"});
        return {};
    }
    void fetchAll(Done done) override {
        ++fetches;
        pending.push_back(std::move(done));
    }
    void finish() {
        auto all = std::move(pending);
        pending.clear();
        for (auto& d : all) {
            if (failFetch) d(std::unexpected(ffi::FfiError{ErrorCode::NetworkUnreachable, "error.network_unreachable", {}, "down"}));
            else d({});
        }
    }
};

class MailFetchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Log::setSink([this](LogLevel level, std::string_view category, std::string_view message) {
            lines.emplace_back(level, std::string(category) + " " + std::string(message));
        });
        center.addObserver(MailFetchSource::kStateChanged, &context, [this](const Notification& n) {
            changes.push_back(fetch.isFetching());
            EXPECT_EQ(n.sender, &fetch);
        });
    }
    void TearDown() override { Log::setSink({}); }
    void setPreference(const QVariant& value) {
        defaults->set(MailFetch::kPreferenceKey, value);
        center.post(MailFetch::kPreferencesDidChange);
    }
    std::unique_ptr<UserDefaults> defaults = UserDefaults::memoryOnly();
    NotificationCenter center;
    ManualClock clock;
    MailFetch fetch{*defaults, center, clock};
    QObject context;
    std::shared_ptr<CountingFetch> core = std::make_shared<CountingFetch>();
    std::vector<bool> changes;
    std::vector<std::pair<LogLevel, std::string>> lines;
};

TEST_F(MailFetchTest, StoredStringsMapToTheCoreIntervals) {
    const std::vector<std::pair<std::optional<QString>, CoreFetchInterval>> table = {
        {std::nullopt, {CoreFetchInterval::Kind::automatic, 0}},
        {"automatic", {CoreFetchInterval::Kind::automatic, 0}},
        {"1m", {CoreFetchInterval::Kind::every, 60}},
        {"5m", {CoreFetchInterval::Kind::every, 300}},
        {"15m", {CoreFetchInterval::Kind::every, 900}},
        {"30m", {CoreFetchInterval::Kind::every, 1800}},
        {"60m", {CoreFetchInterval::Kind::every, 3600}},
        {"manual", {CoreFetchInterval::Kind::manual, 0}},
        {"2m", {CoreFetchInterval::Kind::automatic, 0}},
        {"MANUAL", {CoreFetchInterval::Kind::automatic, 0}},
    };
    for (const auto& [stored, wanted] : table) {
        EXPECT_EQ(coreFetchInterval(fetchIntervalFromString(stored)), wanted) << stored.value_or("(none)").toStdString();
        if (stored && fetchIntervalFromString(stored) != FetchInterval::automatic) {
            EXPECT_EQ(fetchIntervalString(fetchIntervalFromString(stored)), *stored);
        }
    }
}

TEST_F(MailFetchTest, AppliesOnlyRealChanges) {
    fetch.apply();  // no core: nothing
    EXPECT_FALSE(fetch.applied());
    fetch.start(core);
    ASSERT_EQ(core->intervals.size(), 1u);
    EXPECT_EQ(core->intervals[0], (CoreFetchInterval{CoreFetchInterval::Kind::automatic, 0}));
    setPreference("5m");
    setPreference("5m");  // same value again
    defaults->set("general.other", true);
    center.post(MailFetch::kPreferencesDidChange);  // another preference
    ASSERT_EQ(core->intervals.size(), 2u);
    setPreference("manual");
    ASSERT_EQ(core->intervals.size(), 3u);
    EXPECT_EQ(core->intervals[2], (CoreFetchInterval{CoreFetchInterval::Kind::manual, 0}));
    setPreference("bogus");  // counts as automatic
    EXPECT_EQ(core->intervals.back(), (CoreFetchInterval{CoreFetchInterval::Kind::automatic, 0}));
    setPreference(42);  // not a string: automatic again, no call
    EXPECT_EQ(core->intervals.size(), 4u);
}

TEST_F(MailFetchTest, ARejectedIntervalIsNotRepeated) {
    setPreference("15m");
    fetch.start(core);
    core->failInterval = true;
    setPreference("1m");
    ASSERT_EQ(core->intervals.size(), 2u);
    EXPECT_EQ(fetch.applied(), FetchInterval::minute1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().first, LogLevel::Error);
    EXPECT_NE(lines.back().second.find("sync setting the fetch interval failed: core.invalid_argument"), std::string::npos)
        << lines.back().second;
    setPreference("1m");  // the same rejected value: nothing
    EXPECT_EQ(core->intervals.size(), 2u);
    setPreference("15m");  // back to the previous value: called again
    EXPECT_EQ(core->intervals.size(), 3u);
}

TEST_F(MailFetchTest, OneFetchAtATimeAndTheStateEndsAfterAFailure) {
    fetch.start(core);
    fetch.fetchAll();
    fetch.fetchAll();
    EXPECT_EQ(core->fetches, 1);
    EXPECT_TRUE(fetch.isFetching());
    core->failFetch = true;
    core->finish();
    EXPECT_FALSE(fetch.isFetching());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(lines.back().first, LogLevel::Info);
    EXPECT_NE(lines.back().second.find("fetch all: core.network_unreachable"), std::string::npos);
    fetch.fetchAll();
    EXPECT_EQ(core->fetches, 2);
}

TEST_F(MailFetchTest, BeforeTheCoreTheFetchingStateLastsASecond) {
    fetch.fetchAll();
    fetch.fetchAll();
    EXPECT_TRUE(fetch.isFetching());
    clock.advance(999ms);
    EXPECT_TRUE(fetch.isFetching());
    clock.advance(1ms);
    EXPECT_FALSE(fetch.isFetching());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(core->fetches, 0);
}

TEST_F(MailFetchTest, WithoutACoreObjectTheSeamAnswersAtOnce) {
    fetch.start(FetchCore::forCore(nullptr));
    fetch.fetchAll();
    EXPECT_FALSE(fetch.isFetching());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace fm::ui
