// CoreEvents fed through the observer interface, as the core's threads call
// it, under a QCoreApplication without display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QObject>

#include <atomic>
#include <thread>

#include "corehost/CoreEvents.h"
#include "corehost/ErrorText.h"
#include "platform/Localized.h"
#include "platform/Log.h"
#include "support/ui/qt_printers.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

using ffi::FfiRowDiff;

FfiRowDiff upd(std::uint64_t i) { return {FfiRowDiff::Update{i, 10}}; }
FfiRowDiff ins(std::uint64_t i) { return {FfiRowDiff::Insert{i, 10}}; }

struct LogLine {
    LogLevel level;
    std::string category;
    std::string message;
};

class CoreEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Localized::setLanguages({"en-US"});
        Clock::setShared(&clock_);
        Log::setSink([this](LogLevel level, std::string_view category, std::string_view message) {
            std::lock_guard lock(logMutex_);
            lines_.push_back({level, std::string(category), std::string(message)});
        });
        events_ = CoreEvents::create(clock_);
    }
    void TearDown() override {
        Log::setSink({});
        Clock::setShared(nullptr);
    }

    std::vector<LogLine> syncLines() {
        std::lock_guard lock(logMutex_);
        std::vector<LogLine> out;
        for (const auto& l : lines_) {
            if (l.category.ends_with(".sync")) out.push_back(l);
        }
        return out;
    }

    ManualClock clock_;
    std::mutex logMutex_;
    std::vector<LogLine> lines_;
    std::shared_ptr<CoreEvents> events_;
};

TEST_F(CoreEventsTest, RowChangesReachOnlyThatViewsSubscribers) {
    auto a = events_->listChanges(1);
    auto a2 = events_->listChanges(1);
    auto b = events_->listChanges(2);
    events_->on_view_rows_changed(1, 5, {upd(4), upd(2), upd(4)});
    events_->on_view_rows_changed(1, 6, {upd(1), ins(0)});
    events_->on_view_rows_changed(1, 7, {});
    events_->on_view_rows_changed(3, 1, {upd(0)});  // nobody listens: dropped

    for (auto* stream : {&a, &a2}) {
        auto got = stream->drain();
        ASSERT_EQ(got.size(), 3u);
        const auto& u = std::get<ListChange::Update>(got[0].value);
        EXPECT_EQ(u.version, 5u);
        EXPECT_EQ(u.indices, (std::vector<std::int64_t>{4, 2, 4}));
        EXPECT_EQ(std::get<ListChange::Reload>(got[1].value).version, 6u);
        const auto& empty = std::get<ListChange::Update>(got[2].value);
        EXPECT_EQ(empty.version, 7u);
        EXPECT_TRUE(empty.indices.empty());
    }
    EXPECT_EQ(b.drain().size(), 0u);

    // After the last subscription of a view ends, its changes go nowhere.
    a = {};
    a2.cancel();
    EXPECT_EQ(events_->listListenerCount(1), 0u);
    events_->on_view_rows_changed(1, 8, {upd(0)});
    EXPECT_EQ(events_->listenerCount(), 1u);
}

TEST_F(CoreEventsTest, EverythingChangedResetsEveryListThenSignalsTheSidebar) {
    // With no list and no sidebar subscriber the sidebar change is remembered.
    events_->on_everything_changed();
    auto a = events_->listChanges(1);
    auto b = events_->listChanges(2);
    auto sidebar = events_->sidebarChanges();
    EXPECT_EQ(sidebar.drain().size(), 1u);
    events_->on_everything_changed();
    for (auto* s : {&a, &b}) {
        auto got = s->drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<ListChange::Reset>(got[0].value));
    }
    EXPECT_EQ(sidebar.drain().size(), 1u);
}

TEST_F(CoreEventsTest, SidebarChangeWithoutSubscriberReachesTheFirstLaterOneOnce) {
    events_->on_counts_changed();
    events_->on_mailboxes_changed();
    events_->signalSidebarChange();
    auto first = events_->sidebarChanges();
    auto second = events_->sidebarChanges();
    EXPECT_EQ(first.drain().size(), 1u);
    EXPECT_EQ(second.drain().size(), 0u);
    // Newest 1: many signals to a consumer that does not drain keep one.
    for (int i = 0; i < 1000; ++i) events_->on_counts_changed();
    EXPECT_EQ(first.pending(), 1u);
    EXPECT_EQ(second.drain().size(), 1u);
}

TEST_F(CoreEventsTest, SyncStatesArePublishedAndRemembered) {
    auto early = events_->syncStateUpdates();
    auto initial = early.drain();
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_TRUE(initial[0].empty());

    using S = ffi::FfiSyncState;
    events_->on_sync_status({{1, {S::Connecting{}}}, {2, {S::Offline{}}}, {1, {S::Idle{100}}}});
    auto got = early.drain();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 2u);
    EXPECT_EQ(got[0].at(1), SyncState::idle(TimePoint(std::chrono::seconds(100))));  // the later entry wins
    EXPECT_EQ(got[0].at(2), SyncState::offline());

    auto late = events_->syncStateUpdates();
    auto replay = late.drain();
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_EQ(replay[0], got[0]);

    // Newest 1: two reports undrained leave the last.
    events_->on_sync_status({{1, {S::Connecting{}}}});
    events_->on_sync_status({{1, {S::Error{ErrorCode::NetworkUnreachable, 5}}}});
    auto last = late.drain();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].at(1), SyncState::error(localized("error.network_unreachable")));
}

TEST_F(CoreEventsTest, SyncStepsAreLogged) {
    using S = ffi::FfiSyncState;
    using P = ffi::FfiSyncPhase;
    events_->on_sync_status({{7, {S::Connecting{}}}});
    clock_.advance(std::chrono::milliseconds(250));
    events_->on_sync_status({{7, {S::Syncing{{P::Headers{3, 0, 40}}}}}});
    clock_.advance(std::chrono::milliseconds(100));
    events_->on_sync_status({{7, {S::Syncing{{P::Headers{3, 20, 40}}}}}});
    clock_.advance(std::chrono::milliseconds(1000));
    events_->on_sync_status({{7, {S::Idle{100}}}});
    events_->on_sync_status({{7, {S::Idle{100}}}});

    const auto lines = syncLines();
    std::vector<std::string> messages;
    for (const auto& l : lines) messages.push_back(l.message);
    const std::vector<std::string> want{
        "account 7 step connecting started",
        "account 7 step connecting ended after 250 ms",
        "account 7 step headers started, 40 to fetch (0 done)",
        "account 7 headers 20 of 40",
        // The step began with the first headers report.
        "account 7 step headers ended after 1100 ms",
        "account 7 step idle started",
    };
    EXPECT_EQ(messages, want);
    ASSERT_EQ(lines.size(), want.size());
    EXPECT_EQ(lines[3].level, LogLevel::Debug);
    EXPECT_EQ(lines[0].level, LogLevel::Info);
}

TEST_F(CoreEventsTest, ErrorsComposeAndNewMailKeepTheirNewest) {
    auto errors = events_->backgroundErrors();
    auto compose = events_->composeEvents();
    auto mail = events_->newMail();
    auto mail2 = events_->newMail();
    const ErrorCode codes[] = {ErrorCode::Io, ErrorCode::NotFound, ErrorCode::Cancelled,
                               ErrorCode::NetworkUnreachable, ErrorCode::AuthenticationFailed, ErrorCode::FolderBusy};
    for (const auto c : codes) events_->on_background_error(c);
    auto got = errors.drain();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], errorForCode(ErrorCode::Cancelled));
    EXPECT_EQ(got[3].code, ErrorCode::FolderBusy);
    EXPECT_EQ(got[3].key, "error.folder_busy");
    EXPECT_TRUE(got[3].params.empty());
    EXPECT_EQ(got[3].detail, "");

    for (int i = 0; i < 20; ++i) events_->on_sent(i, 100 + i);
    events_->on_send_failed(99, ErrorCode::SendRejected);
    auto sent = compose.drain();
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(std::get<ComposeEvent::Sent>(sent[0].value).draft, 5);
    const auto& failed = std::get<ComposeEvent::SendFailed>(sent[15].value);
    EXPECT_EQ(failed.draft, 99);
    EXPECT_EQ(failed.text, userMessage(errorForCode(ErrorCode::SendRejected)));
    events_->on_outbox_changed();
    events_->on_reminders_changed();
    auto small = compose.drain();
    ASSERT_EQ(small.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ComposeEvent::OutboxChanged>(small[0].value));
    EXPECT_TRUE(std::holds_alternative<ComposeEvent::RemindersChanged>(small[1].value));

    const ffi::FfiNewMail m{11, 2, "Ann", "ann@example.org", "Hi", "Hello", 1700000000, 5};
    for (int i = 0; i < 10; ++i) events_->on_new_mail({m, m});
    auto lists = mail.drain();
    ASSERT_EQ(lists.size(), 8u);
    ASSERT_EQ(lists[0].size(), 2u);
    EXPECT_EQ(lists[0][0].senderAddress, "ann@example.org");
    EXPECT_EQ(lists[0][0].date, TimePoint(std::chrono::seconds(1700000000)));
    EXPECT_EQ(lists[0][0].threadID, 5);
    EXPECT_EQ(mail2.drain().size(), 8u);

    events_->on_stored_sender_logos({});
    events_->on_stored_sender_logos({"example.org"});
}

TEST_F(CoreEventsTest, ImportHitsAndExtractionStreams) {
    auto import = events_->importProgress();
    auto hits = events_->serverHits();
    auto extraction = events_->extractionPending();
    events_->on_import_progress({1, 10, 0, 0, 0, false, std::nullopt});
    events_->on_import_progress({10, 10, 0, 0, 1, true, errorForCode(ErrorCode::Io)});
    auto progress = import.drain();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_TRUE(progress[0].finished);
    EXPECT_EQ(progress[0].error->code, ErrorCode::Io);
    for (int i = 0; i < 100; ++i) events_->on_search_hits({static_cast<std::uint64_t>(i), {i}, false, false, false, 0, 0});
    EXPECT_EQ(hits.drain().size(), 100u);  // unbounded
    events_->on_extraction_pending();
    events_->on_extraction_pending();
    EXPECT_EQ(extraction.drain().size(), 1u);
    EXPECT_EQ(events_->listenerCount(), 3u);
}

TEST_F(CoreEventsTest, ConsumerIsWokenOnItsThreadWhenValuesArrive) {
    QObject consumer;
    auto stream = events_->listChanges(9);
    std::vector<ListChange> received;
    int wakes = 0;
    stream.onReady(&consumer, [&] {
        ++wakes;
        for (auto& c : stream.drain()) received.push_back(std::move(c));
    });
    std::thread producer([this] {
        for (std::uint64_t g = 1; g <= 50; ++g) events_->on_view_rows_changed(9, g, {upd(g)});
    });
    producer.join();
    ASSERT_TRUE(fm::testing::spin_until([&] { return received.size() == 50; }));
    EXPECT_LE(wakes, 50);
    EXPECT_GE(wakes, 1);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(std::get<ListChange::Update>(received[i].value).version, i + 1);
    }
    // Values already waiting when the consumer attaches wake it at once.
    auto late = events_->sidebarChanges();
    events_->on_counts_changed();
    int lateWakes = 0;
    late.onReady(&consumer, [&] {
        ++lateWakes;
        late.drain();
    });
    ASSERT_TRUE(fm::testing::spin_until([&] { return lateWakes == 1; }));
    // A consumer that never drains gets one wake-up, however many values come.
    auto idle = events_->sidebarChanges();
    int idleWakes = 0;
    idle.onReady(&consumer, [&] { ++idleWakes; });
    for (int i = 0; i < 100; ++i) events_->on_counts_changed();
    fm::testing::spin_for(50);
    EXPECT_EQ(idleWakes, 1);
}

TEST_F(CoreEventsTest, StreamsOutliveTheEventsObjectHarmlessly) {
    auto stream = events_->listChanges(1);
    auto sidebar = events_->sidebarChanges();
    events_.reset();
    EXPECT_TRUE(stream.active());
    stream.cancel();
    EXPECT_FALSE(stream.active());
}

TEST_F(CoreEventsTest, ObserverHammeredFromSixteenThreads) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 300;
    auto list = events_->listChanges(1);
    auto hits = events_->serverHits();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                events_->on_view_rows_changed(1, static_cast<std::uint64_t>(t * kRounds + i), {upd(1)});
                events_->on_search_hits({1, {t}, true, false, false, 0, 0});
                events_->on_sync_status({{t, {ffi::FfiSyncState::Connecting{}}}});
                events_->on_counts_changed();
                events_->on_background_error(ErrorCode::Io);
                events_->on_send_failed(t, ErrorCode::SendRejected);
                events_->on_new_mail({ffi::FfiNewMail{}});
                events_->on_everything_changed();
                // Subscriptions come and go meanwhile.
                auto transient = events_->listChanges(1);
                auto sidebar = events_->sidebarChanges();
                auto errors = events_->backgroundErrors();
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    // Every rows change and every reset reached the one long-lived list.
    EXPECT_EQ(list.drain().size(), static_cast<std::size_t>(2 * kThreads * kRounds));
    EXPECT_EQ(hits.drain().size(), static_cast<std::size_t>(kThreads * kRounds));
    EXPECT_EQ(events_->listenerCount(), 2u);
}

}  // namespace
}  // namespace fm::ui
