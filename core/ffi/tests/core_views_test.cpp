// The core's mail-view operations over a real store: live lists and their
// windows, key routing, conversation rows, the sidebar, VIP lists, the raw
// texts, the notification settings, new-mail notices and the observer's
// event forwarding.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <limits>
#include <thread>

#include "ffi/observer_forwarding.h"
#include "ffi/raw_text.h"
#include "ffi/tests/recording_observer.h"
#include "ffi/tests/views_fixture.h"
#include "ffi/views_state.h"

namespace fm::ffi::testing {
namespace {

using K = FfiViewKey;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::vector<std::int64_t> ids_of(const FfiWindow& w) {
    std::vector<std::int64_t> out;
    for (const auto& r : w.rows) out.push_back(r.id);
    return out;
}

TEST_F(CoreViewsTest, MailboxViewAnswersWindowsPositionsAndDates) {
    const auto m1 = add_message(store(), mail("one", 100), {kInbox});
    const auto m2 = add_message(store(), mail("two", 200), {kInbox});
    const auto m3 = add_message(store(), mail("three", 300), {kInbox});
    auto view = open({K::Mailbox{kInbox}}, false, false);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->is_grouped());

    const FfiWindow all = window(*view, 0, 100);
    EXPECT_EQ(all.total, 3u);
    EXPECT_EQ(ids_of(all), (std::vector<std::int64_t>{m3, m2, m1}));
    EXPECT_EQ(all.rows[0].subject, "three");
    EXPECT_EQ(all.rows[0].from_addr, "ana@example.net");

    // Window edges: past the end, no rows asked, start + count past 2^64 - 1.
    struct Case {
        std::uint64_t start, count;
        std::vector<std::int64_t> ids;
    };
    for (const Case& c : {Case{5, 10, {}}, Case{0, 0, {}}, Case{1, kMax, {m2, m1}}, Case{kMax, kMax, {}}}) {
        const FfiWindow w = window(*view, c.start, c.count);
        EXPECT_EQ(w.total, 3u);
        EXPECT_EQ(w.start, c.start);
        EXPECT_EQ(ids_of(w), c.ids) << c.start << "+" << c.count;
    }

    EXPECT_EQ(await_call<std::uint64_t>([&](auto d) { view->count(std::move(d)); }), Result<std::uint64_t>(3u));
    EXPECT_EQ(await_call<std::optional<std::uint64_t>>([&](auto d) { view->index_of(m1, std::move(d)); }),
              Result<std::optional<std::uint64_t>>(2u));
    EXPECT_EQ(await_call<std::optional<std::uint64_t>>([&](auto d) { view->index_of(999, std::move(d)); }),
              Result<std::optional<std::uint64_t>>(std::nullopt));
    auto many = await_call<FfiIndices>([&](auto d) { view->indexes_of({m2, 999, m3}, std::move(d)); });
    ASSERT_TRUE(many);
    EXPECT_EQ(many->total, 3u);
    EXPECT_EQ(many->positions, (std::vector<std::optional<std::uint64_t>>{1u, std::nullopt, 0u}));
    EXPECT_EQ(await_call<std::vector<std::uint64_t>>([&](auto d) { view->date_positions({400, 200, 50}, std::move(d)); }),
              Result<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 2, 3}));

    // An empty view answers 0 for every date.
    auto empty = open({K::Mailbox{kFolder}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(await_call<std::vector<std::uint64_t>>([&](auto d) { empty->date_positions({1, 0, -5}, std::move(d)); }),
              Result<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{0, 0, 0}));
}

TEST_F(CoreViewsTest, KeysRouteAndReportTheFlagsTheStoreApplied) {
    auto refused = await_call<std::shared_ptr<MessageView>>(
        [&](auto d) { core_->open_view({K::Role{FfiMailboxRole::Other}}, false, false, std::move(d)); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(refused.error().detail, "a role view needs a role");
    auto threads = await_call<std::vector<FfiRow>>(
        [&](auto d) { core_->thread_messages(1, {K::Role{FfiMailboxRole::Other}}, false, std::move(d)); });
    ASSERT_FALSE(threads);
    EXPECT_EQ(threads.error().detail, "a role view needs a role");

    for (auto [key, code, detail] : {std::tuple{K{K::SavedView{42}}, ErrorCode::NotFound, "saved view 42"},
                                     std::tuple{K{K::Mailbox{999}}, ErrorCode::NotFound, "mailbox 999"}}) {
        auto r = await_call<std::shared_ptr<MessageView>>(
            [&](auto d) { core_->open_view(key, false, false, std::move(d)); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, code);
        EXPECT_EQ(r.error().detail, detail);
    }

    struct Case {
        K key;
        bool grouped, unread_only;
        bool applied_grouped, applied_unread;
    };
    for (const Case& c : {Case{{K::Role{FfiMailboxRole::Drafts}}, true, true, false, false},
                          Case{{K::Mailbox{kDrafts}}, true, true, false, false},
                          Case{{K::Snoozed{}}, true, false, false, false},
                          Case{{K::Flagged{}}, false, true, false, true},
                          Case{{K::UnifiedInbox{}}, true, true, true, true},
                          Case{{K::Vips{}}, true, true, false, false},
                          Case{{K::Outbox{}}, true, true, false, false},
                          Case{{K::SpamReview{}}, false, false, false, false}}) {
        auto view = open(c.key, c.grouped, c.unread_only);
        ASSERT_TRUE(view) << c.key.key.index();
        EXPECT_EQ(view->is_grouped(), c.applied_grouped) << c.key.key.index();
        EXPECT_EQ(view->is_unread_only(), c.applied_unread) << c.key.key.index();
    }
}

TEST_F(CoreViewsTest, RowChangesReachTheObserverWithTheViewsGeneration) {
    auto observer = std::make_shared<RecordingObserver>();
    core_->set_observer(observer);
    const auto m1 = add_message(store(), mail("one", 100), {kInbox});
    auto view = open({K::Mailbox{kInbox}});
    ASSERT_TRUE(view);
    const std::uint64_t id = view->id();
    auto diffs_of_view = [&] {
        std::vector<FfiRowDiff> out;
        for (const auto& r : observer->rows)
            if (r.view == id) out.insert(out.end(), r.diffs.begin(), r.diffs.end());
        return out;
    };

    const auto m2 = add_message(store(), mail("two", 200), {kInbox});
    ASSERT_TRUE(observer->wait_for([&] { return !diffs_of_view().empty(); }));
    set_flags(store(), m1, 1);
    ASSERT_TRUE(observer->wait_for([&] { return diffs_of_view().size() >= 2; }));
    {
        std::lock_guard lock(observer->mutex);
        EXPECT_EQ(diffs_of_view()[0], (FfiRowDiff{FfiRowDiff::Insert{0, m2}}));
        EXPECT_EQ(diffs_of_view()[1], (FfiRowDiff{FfiRowDiff::Update{1, m1}}));
        EXPECT_GE(observer->counts, 1);
    }
    const FfiWindow w = window(*view, 0, 10);
    EXPECT_EQ(ids_of(w), (std::vector<std::int64_t>{m2, m1}));
    EXPECT_EQ(w.rows[1].flags & 1u, 1u);
    std::lock_guard lock(observer->mutex);
    EXPECT_EQ(w.generation, observer->rows.back().generation);
}

TEST_F(CoreViewsTest, ASlowObserverLagsOnceAndMissesNoLaterChange) {
    // 100 open views make each commit 101 events: 60 commits while the
    // observer is stuck overflow the channel's 4,096.
    std::vector<std::shared_ptr<MessageView>> views;
    for (int i = 0; i < 100; ++i) views.push_back(open({K::Mailbox{kInbox}}));
    auto observer = std::make_shared<RecordingObserver>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocked{false};
    observer->before_rows = [&] {
        if (!blocked.exchange(true)) released.wait();
    };
    core_->set_observer(observer);
    add_message(store(), mail("first", 1), {kInbox});
    while (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 60; ++i) add_message(store(), mail("m" + std::to_string(i), 10 + i), {kInbox});
    release.set_value();

    const std::uint64_t last_id = views.back()->id();
    const std::uint64_t final_generation = window(*views.back(), 0, 1).generation;
    ASSERT_TRUE(observer->wait_for([&] {
        for (auto it = observer->rows.rbegin(); it != observer->rows.rend(); ++it)
            if (it->view == last_id) return it->generation == final_generation;
        return false;
    }));
    std::lock_guard lock(observer->mutex);
    EXPECT_EQ(observer->everything, 1);
}

TEST_F(CoreViewsTest, ConversationRowsAndThreadIds) {
    auto first = mail("topic", 100);
    const auto a = add_message(store(), first, {kInbox});
    auto reply = mail("Re: topic", 200, "bob@example.net");
    reply.in_reply_to = first.message_id;
    reply.references = {*first.message_id};
    const auto b = add_message(store(), reply, {kInbox});
    auto thread = await_call<std::vector<std::int64_t>>([&](auto d) { core_->thread_ids(a, std::move(d)); });
    ASSERT_TRUE(thread);
    ASSERT_EQ(thread->size(), 1u);
    EXPECT_EQ(await_call<std::vector<std::int64_t>>([&](auto d) { core_->thread_ids(b, std::move(d)); }), thread);
    EXPECT_EQ(await_call<std::vector<std::int64_t>>([&](auto d) { core_->thread_ids(12345, std::move(d)); }),
              Result<std::vector<std::int64_t>>(std::vector<std::int64_t>{}));

    auto rows = await_call<std::vector<FfiRow>>(
        [&](auto d) { core_->thread_messages(thread->front(), {K::Mailbox{kInbox}}, false, std::move(d)); });
    ASSERT_TRUE(rows) << rows.error().detail;
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, a);
    EXPECT_EQ((*rows)[1].id, b);
    auto unknown = await_call<std::vector<FfiRow>>(
        [&](auto d) { core_->thread_messages(987654, {K::Mailbox{kInbox}}, false, std::move(d)); });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
    EXPECT_EQ(unknown.error().detail, "thread 987654");
    // Vip reads in the scope of all VIP senders.
    auto vip = await_call<std::vector<FfiRow>>(
        [&](auto d) { core_->thread_messages(thread->front(), {K::Vip{"x@y"}}, false, std::move(d)); });
    auto vips = await_call<std::vector<FfiRow>>(
        [&](auto d) { core_->thread_messages(thread->front(), {K::Vips{}}, false, std::move(d)); });
    ASSERT_TRUE(vip);
    EXPECT_EQ(vip, vips);
}

TEST_F(CoreViewsTest, SidebarListsAccountsFoldersCountersAndVips) {
    add_message(store(), mail("a", 100), {kInbox});
    add_message(store(), mail("b", 200, "bob@example.net", 1), {kInbox});
    add_message(store(), mail("c", 300, "carol@example.net", 4), {kOtherInbox});
    auto sidebar = await_call<FfiSidebar>([&](auto d) { core_->sidebar(std::move(d)); });
    ASSERT_TRUE(sidebar) << sidebar.error().detail;
    ASSERT_EQ(sidebar->accounts.size(), 2u);
    EXPECT_EQ(sidebar->accounts[0].address, "me@example.com");
    EXPECT_TRUE(sidebar->unified_inbox);
    ASSERT_EQ(sidebar->mailboxes.size(), 10u);
    const auto find = [&](std::int64_t id) {
        for (const auto& b : sidebar->mailboxes)
            if (b.id == id) return b;
        return FfiMailbox{};
    };
    EXPECT_EQ(find(kInbox).role, FfiMailboxRole::Inbox);
    EXPECT_EQ(find(kInbox).total_count, 2u);
    EXPECT_EQ(find(kInbox).unread_count, 1u);
    EXPECT_EQ(find(kFolder).role, FfiMailboxRole::Other);
    EXPECT_EQ(find(kOtherFolder).name, "Lists");
    EXPECT_EQ(find(kOtherFolder).parent_id, std::optional<std::int64_t>(kOtherInbox));
    EXPECT_EQ(find(kAll).name, "All Mail");
    EXPECT_EQ(find(kAll).parent_id, std::nullopt);
    EXPECT_EQ(sidebar->inbox_total, 3u);
    EXPECT_EQ(sidebar->inbox_unread, 2u);
    EXPECT_EQ(sidebar->flagged_total, 1u);
    EXPECT_EQ(sidebar->flagged_unread, 1u);
    EXPECT_TRUE(sidebar->vips.empty());

    ASSERT_TRUE(await_call<void>([&](auto d) { core_->set_vip("  Bob@Example.NET ", true, std::move(d)); }));
    sidebar = await_call<FfiSidebar>([&](auto d) { core_->sidebar(std::move(d)); });
    ASSERT_TRUE(sidebar);
    ASSERT_EQ(sidebar->vips.size(), 1u);
    EXPECT_EQ(sidebar->vips[0].addr, "bob@example.net");
    EXPECT_EQ(sidebar->vips[0].total, 1u);
    EXPECT_EQ(sidebar->vips[0].unread, 0u);
}

TEST_F(CoreViewsTest, VipListsFollowNewMailAndAnnounceCounts) {
    const auto a1 = add_message(store(), mail("a1", 100), {kInbox});
    add_message(store(), mail("b1", 150, "bob@example.net"), {kInbox});
    const auto a2 = add_message(store(), mail("a2", 200), {kFolder, kInbox});
    add_message(store(), mail("a3", 250), {kTrash});

    auto empty = await_call<void>([&](auto d) { core_->set_vip("   ", true, std::move(d)); });
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(empty.error().detail, "empty address");
    ASSERT_TRUE(await_call<void>([&](auto d) { core_->set_vip("ANA@example.net", true, std::move(d)); }));
    ASSERT_TRUE(await_call<void>([&](auto d) { core_->set_vip("zed@example.net", true, std::move(d)); }));
    auto vips = await_call<std::vector<FfiVipCount>>([&](auto d) { core_->vips(std::move(d)); });
    ASSERT_TRUE(vips);
    ASSERT_EQ(vips->size(), 2u);
    EXPECT_EQ((*vips)[0], (FfiVipCount{"ana@example.net", "", 2, 2}));  // Trash left out, a2 once
    EXPECT_EQ((*vips)[1], (FfiVipCount{"zed@example.net", "", 0, 0}));

    auto observer = std::make_shared<RecordingObserver>();
    core_->set_observer(observer);
    auto view = open({K::Vip{"  Ana@EXAMPLE.net "}}, true, true);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->is_grouped());
    EXPECT_EQ(ids_of(window(*view, 0, 10)), (std::vector<std::int64_t>{a2, a1}));
    auto nobody = open({K::Vip{"nobody@example.net"}});
    ASSERT_TRUE(nobody);
    EXPECT_EQ(window(*nobody, 0, 10).total, 0u);

    // Let the first refresh fill the counts snapshot, then change them.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto a4 = add_message(store(), mail("a4", 300), {kInbox});
    ASSERT_TRUE(observer->wait_for([&] {
        for (const auto& r : observer->rows)
            if (r.view == view->id()) return true;
        return false;
    }));
    EXPECT_EQ(ids_of(window(*view, 0, 10)), (std::vector<std::int64_t>{a4, a2, a1}));
    EXPECT_TRUE(observer->wait_for([&] { return observer->counts > 0; }));
}

TEST_F(CoreViewsTest, TheRefreshTaskCoalescesABurstIntoOneStep) {
    auto views = core_->views_context();
    ASSERT_TRUE(views);
    core_->ensure_view_refresh();
    core_->ensure_view_refresh();  // started once
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t before = views->refresh_count.load();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) views->refresh_signal.notify_one();
    add_message(store(), mail("burst", 100), {kInbox});
    while (views->refresh_count.load() == before &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(std::chrono::steady_clock::now() - start, views::kRefreshSettle);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(views->refresh_count.load(), before + 1);
}

TEST_F(CoreViewsTest, RiskAndRawTextsOfStoredMessages) {
    auto risky = mail("risky", 100);
    risky.risk_level = 2;
    risky.risk_reasons = 0x41;
    const auto with_body = add_message(store(), risky, {kInbox});
    const auto without = add_message(store(), mail("plain", 200), {kInbox});
    store_body(store(), with_body, "From: Ana <ana@example.net>\r\nSubject: risky\r\n\r\nbody line\r\n");

    using Risk = std::optional<FfiStoredRisk>;
    EXPECT_EQ(await_call<Risk>([&](auto d) { core_->message_risk(with_body, std::move(d)); }),
              Result<Risk>(FfiStoredRisk{2, 0x41}));
    EXPECT_EQ(await_call<Risk>([&](auto d) { core_->message_risk(777, std::move(d)); }), Result<Risk>(std::nullopt));

    auto source = await_call<std::optional<FfiRawSource>>([&](auto d) { core_->raw_source(with_body, std::move(d)); });
    ASSERT_TRUE(source && *source);
    EXPECT_EQ((*source)->text, "From: Ana <ana@example.net>\nSubject: risky\n\nbody line\n");
    EXPECT_EQ((*source)->total_bytes, 58u);
    EXPECT_EQ((*source)->shown_bytes, 2'097'152u);
    auto headers = await_call<std::optional<FfiRawHeaders>>([&](auto d) { core_->raw_headers(with_body, std::move(d)); });
    ASSERT_TRUE(headers && *headers);
    EXPECT_EQ((*headers)->text, "From: Ana <ana@example.net>\nSubject: risky\n");
    EXPECT_EQ((*headers)->total_bytes, 262'144u);

    EXPECT_EQ(await_call<std::optional<FfiRawSource>>([&](auto d) { core_->raw_source(without, std::move(d)); }),
              Result<std::optional<FfiRawSource>>(std::nullopt));
    EXPECT_EQ(await_call<std::optional<FfiRawHeaders>>([&](auto d) { core_->raw_headers(without, std::move(d)); }),
              Result<std::optional<FfiRawHeaders>>(std::nullopt));
    for (auto r : {await_call<std::optional<FfiRawSource>>([&](auto d) { core_->raw_source(777, std::move(d)); })}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, ErrorCode::NotFound);
        EXPECT_EQ(r.error().detail, "message");
    }
    auto missing = await_call<std::optional<FfiRawHeaders>>([&](auto d) { core_->raw_headers(777, std::move(d)); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail, "message");
}

TEST(RawTextTest, SourceCutsAtLateLineBreaksAndKeepsUtf8Whole) {
    const std::size_t mib = 1'048'576;
    std::string late(3 * mib, 'a');
    late[1'500'000] = '\n';
    std::string early(3 * mib, 'b');
    early[500'000] = '\n';
    early[2 * mib - 2] = '\xE2';  // a three-byte sequence cut by the limit
    early[2 * mib - 1] = '\x82';
    std::string exact(2 * mib, 'c');
    struct Case {
        std::string bytes;
        std::size_t text_size;
        bool truncated;
    };
    for (const Case& c : {Case{late, 1'500'001, true}, Case{early, 2 * mib - 2, true}, Case{exact, 2 * mib, false}}) {
        const auto prefix = std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                      std::min(c.bytes.size(), 2 * mib));
        const FfiRawSource s = source::source_text(prefix, c.bytes.size());
        EXPECT_EQ(s.text.size(), c.text_size);
        EXPECT_EQ(s.truncated, c.truncated);
        EXPECT_EQ(s.total_bytes, c.bytes.size());
        EXPECT_EQ(s.shown_bytes, 2 * mib);
    }
    // A 50 MB source is read only as far as the limit; CR LF becomes LF, a
    // lone CR stays, bad bytes become U+FFFD.
    const std::string odd = std::string("a\r\nb\rc\xFF") + '\0' + "d";
    const FfiRawSource s = source::source_text(
        std::span(reinterpret_cast<const std::uint8_t*>(odd.data()), odd.size()), 50'000'000);
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.text, std::string("a\nb\rc\xEF\xBF\xBD") + std::string(1, '\0') + "d");
}

TEST(RawTextTest, HeaderTextKeepsWholeLinesWithinTheLimit) {
    // Lines of 1,000 bytes each: 262 fit (262,000 bytes with line ends).
    std::string big;
    for (int i = 0; i < 300; ++i) big += "X-Long: " + std::string(990, 'v') + "\r\n";
    const FfiRawHeaders h = headers::header_text(big);
    EXPECT_TRUE(h.truncated);
    EXPECT_EQ(h.total_bytes, 262'144u);
    EXPECT_EQ(h.text.size(), 262u * 999u);

    struct Case {
        std::string in, text;
    };
    for (const Case& c : {Case{"From: J\xFCrgen\r\nTo: x\r\n\r\nbody", "From: J\xC3\xBCrgen\nTo: x\n"},
                          Case{"A: 1\nB: \xE2\x82\xAC\n", "A: 1\nB: \xE2\x82\xAC\n"},
                          Case{std::string("N: a\0b\n", 7), std::string("N: a\0b\n", 7)},
                          Case{"Tail: x\r", "Tail: x\n"},
                          Case{"", ""}}) {
        const FfiRawHeaders r = headers::header_text(c.in);
        EXPECT_EQ(r.text, c.text);
        EXPECT_FALSE(r.truncated);
    }
}

TEST_F(CoreViewsTest, NotificationModeAndContacts) {
    EXPECT_EQ(await_call<FfiNotifyMode>([&](auto d) { core_->notify_mode(std::move(d)); }),
              Result<FfiNotifyMode>(FfiNotifyMode::All));
    ASSERT_TRUE(await_call<void>([&](auto d) { core_->set_notify_mode(FfiNotifyMode::None, std::move(d)); }));
    EXPECT_EQ(await_call<FfiNotifyMode>([&](auto d) { core_->notify_mode(std::move(d)); }),
              Result<FfiNotifyMode>(FfiNotifyMode::None));
    ASSERT_TRUE(await_call<void>([&](auto d) {
        core_->set_contact_addresses({" Ana@Example.net", "ana@example.net ", "", "  "}, std::move(d));
    }));
    EXPECT_EQ(read_int(store(), "SELECT count(*) FROM contact_address WHERE addr = 'ana@example.net'"), 1);
    EXPECT_EQ(read_int(store(), "SELECT count(*) FROM contact_address"), 1);
    ASSERT_TRUE(await_call<void>([&](auto d) {
        core_->set_contact_cards({{"Bob", {"BOB@example.net"}}, {"Carol", {"carol@example.net", ""}}}, std::move(d));
    }));
    EXPECT_EQ(read_int(store(), "SELECT count(*) FROM contact_address"), 2);
}

TEST_F(CoreViewsTest, NewMailNoticesFollowTheModeAndSkipOwnJunkAndReadMail) {
    auto observer = std::make_shared<RecordingObserver>();
    core_->set_observer(observer);
    auto junk = mail("junk", 100, "spam@example.net");
    junk.spam_band = 2;
    const std::vector<std::int64_t> ids{
        add_message(store(), mail("stranger", 100, "stranger@example.net"), {kInbox}),
        add_message(store(), mail("self", 100, "ME@Example.com"), {kInbox}),
        add_message(store(), junk, {kInbox}),
        add_message(store(), mail("seen", 100, "x@example.net", 1), {kInbox}),
        add_message(store(), mail("elsewhere", 100, "y@example.net"), {kFolder}),
    };
    for (auto id : ids) store_body(store(), id, "Subject: x\r\n\r\nbody");
    auto announce = [&] {
        (void)core_->sync_engine()->registry().new_mail.send(sync::NewMail{ids, 1});
    };
    auto notices = [&] {
        std::lock_guard lock(observer->mutex);
        return observer->new_mail;
    };

    announce();
    ASSERT_TRUE(observer->wait_for([&] { return !observer->new_mail.empty(); }));
    ASSERT_EQ(notices().size(), 1u);
    ASSERT_EQ(notices()[0].size(), 1u);
    EXPECT_EQ(notices()[0][0].message_id, ids[0]);
    EXPECT_EQ(notices()[0][0].from_addr, "stranger@example.net");
    EXPECT_EQ(notices()[0][0].subject, "stranger");

    ASSERT_TRUE(await_call<void>([&](auto d) { core_->set_notify_mode(FfiNotifyMode::Contacts, std::move(d)); }));
    announce();
    EXPECT_FALSE(observer->wait_for([&] { return observer->new_mail.size() > 1; }, std::chrono::milliseconds(1500)));
    ASSERT_TRUE(await_call<void>(
        [&](auto d) { core_->set_contact_addresses({"Stranger@example.net"}, std::move(d)); }));
    announce();
    ASSERT_TRUE(observer->wait_for([&] { return observer->new_mail.size() > 1; }));

    ASSERT_TRUE(await_call<void>([&](auto d) { core_->set_notify_mode(FfiNotifyMode::None, std::move(d)); }));
    announce();
    EXPECT_FALSE(observer->wait_for([&] { return observer->new_mail.size() > 2; }, std::chrono::milliseconds(1000)));
}

TEST(ObserverForwardingTest, BackgroundFailureCodes) {
    struct Case {
        std::uint8_t kind;
        std::uint32_t code;
        ErrorCode expected;
    };
    for (const Case& c : {Case{6, 200, ErrorCode::FolderCreateFailed}, Case{7, 200, ErrorCode::FolderRenameFailed},
                          Case{8, 1, ErrorCode::FolderDeleteFailed}, Case{1, 200, ErrorCode::NetworkUnreachable},
                          Case{1, 99999, ErrorCode::Internal}}) {
        store::ErrorEvent e;
        e.id = 5;
        e.code = c.code;
        e.producer = c.kind;
        EXPECT_EQ(background_error_code(e), c.expected) << int(c.kind) << " " << c.code;
    }
}

TEST(ObserverForwardingTest, ALaggingReceiverReportsEverythingChangedOnceThenWhatIsHeld) {
    auto [tx, rx] = broadcast<store::MailChannelEvent>(2);
    for (int i = 0; i < 5; ++i) (void)tx.send(store::CountsEvent{});
    (void)tx.send(store::ViewRowsChangedEvent{7, 3, {store::RowDiff::reset(4)}});
    { auto gone = std::move(tx); }
    auto observer = std::make_shared<RecordingObserver>();
    asio::io_context io;
    asio::co_spawn(io, forward_mail_events(std::move(rx), observer), asio::detached);
    io.run();
    EXPECT_EQ(observer->everything, 1);
    EXPECT_EQ(observer->counts, 1);
    ASSERT_EQ(observer->rows.size(), 1u);
    EXPECT_EQ(observer->rows[0].view, 7u);
    EXPECT_EQ(observer->rows[0].generation, 3u);
    EXPECT_EQ(observer->rows[0].diffs, (std::vector<FfiRowDiff>{{FfiRowDiff::Reset{4}}}));
}

TEST_F(CoreViewsTest, SetObserverReportsSyncStatesAtOnce) {
    auto observer = std::make_shared<RecordingObserver>();
    core_->set_observer(observer);
    ASSERT_TRUE(observer->wait_for([&] { return !observer->statuses.empty(); }));
    std::lock_guard lock(observer->mutex);
    EXPECT_TRUE(observer->statuses[0].empty());
}

TEST_F(CoreViewsTest, CallsAfterShutdownFailWithCoreShutDown) {
    ASSERT_TRUE(core_->shutdown());
    auto r = await_call<FfiSidebar>([&](auto d) { core_->sidebar(std::move(d)); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Cancelled);
    EXPECT_EQ(r.error().detail, "core shut down");
}

}  // namespace
}  // namespace fm::ffi::testing
