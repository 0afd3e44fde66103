// The registry of live views over a real store: open with its catch-up loop,
// windows and positions, caller-built views, and the refresh after every
// commit checked against a fresh computation of every open view.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "store/ops/membership.h"
#include "store/tests/apply_fixture.h"
#include "store/tests/view_oracle.h"
#include "store/views/members.h"
#include "store/views/registry.h"

namespace fm::store::views {
namespace {

using testing::exec_job;
using testing::header;
namespace tk = fm::store::testing;

// The app's copy of one view, kept only from the announced diffs.
struct Mirror {
    std::vector<std::int64_t> ids;
    std::uint64_t generation = 0;
};

class RegistryTest : public tk::ApplyTest {
  protected:
    void SetUp() override {
        ApplyTest::SetUp();
        ASSERT_TRUE(exec_job(*store_, "UPDATE account SET in_unified = 1"));
        registry_ = install_registry(*store_, views::member_sources());
        events_.emplace(store_->subscribe_mail_events());
    }
    void TearDown() override {
        events_.reset();
        registry_.reset();
        ApplyTest::TearDown();
    }

    MessageMeta insert(std::int64_t account, std::int64_t date, std::uint32_t flags = 0) {
        ++serial_;
        auto h = header("m" + std::to_string(serial_) + "@x", "s" + std::to_string(serial_ % 17), date);
        h.received = date;
        h.flags = flags;
        auto m = job<MessageMeta>([&](WriteCtx& ctx) { return ops::insert_message(ctx, account, h); });
        EXPECT_TRUE(m) << (m ? "" : m.error().message());
        return m.value_or(MessageMeta{});
    }
    Expected<std::monostate> place(std::int64_t message, std::int64_t mailbox) {
        return run([=](WriteCtx& ctx) -> Expected<void> {
            auto m = load_message_meta(ctx.conn, message);
            if (!m) return std::unexpected(m.error());
            return ops::upsert_membership(ctx, **m, mailbox, std::nullopt, std::nullopt, 0, false);
        });
    }
    Expected<std::monostate> leave(std::int64_t message, std::int64_t mailbox) {
        return run([=](WriteCtx& ctx) -> Expected<void> {
            auto m = load_message_meta(ctx.conn, message);
            if (!m) return std::unexpected(m.error());
            auto r = ops::set_membership_state(ctx, **m, mailbox, membership_state::kLeaving, false);
            if (!r) return std::unexpected(r.error());
            return {};
        });
    }
    // Stands in for the flag writer of the fetch path: flags, thread and
    // mailbox unread counters, redraw and flag events.
    Expected<std::monostate> set_flags(std::int64_t message, std::uint32_t flags) {
        return run([=](WriteCtx& ctx) -> Expected<void> {
            auto m = load_message_meta(ctx.conn, message);
            if (!m) return std::unexpected(m.error());
            MessageMeta meta = **m;
            const std::uint32_t old = meta.flags;
            if (old == flags) return {};
            auto upd = ctx.conn.cached("UPDATE message SET flags = ?2 WHERE id = ?1");
            if (!upd) return std::unexpected(upd.error());
            (*upd)->bind(1, message).bind(2, static_cast<std::int64_t>(flags));
            if (auto r = (*upd)->run(); !r) return std::unexpected(r.error());
            const std::int64_t unread_delta = ((flags & 1) == 0 ? 1 : 0) - ((old & 1) == 0 ? 1 : 0);
            auto memberships = ops::message_memberships(ctx.conn, message);
            if (!memberships) return std::unexpected(memberships.error());
            for (const Membership& mm : *memberships) {
                if (mm.hidden) continue;
                add_count_delta(ctx, mm.mailbox_id, 0, unread_delta);
                auto tm = ctx.conn.cached(
                    "UPDATE thread_mailbox SET unread_count = unread_count + ?3 WHERE thread_id = ?1 AND mailbox_id = ?2");
                if (!tm) return std::unexpected(tm.error());
                (*tm)->bind(1, meta.thread_id).bind(2, mm.mailbox_id).bind(3, unread_delta);
                if (auto r = (*tm)->run(); !r) return std::unexpected(r.error());
                if ((old ^ flags) & 4)
                    ctx.mail_events.push_back(MailEvent::flags_changed(mm.mailbox_id, mm.date, message, (flags & 4) != 0));
            }
            meta.flags = flags;
            note_message_change(ctx, 0, flags, message);
            return ops::note_message_changed(ctx, meta);
        });
    }

    // Applies every announced diff to the mirrors.
    void drain(std::map<std::uint64_t, Mirror>& mirrors) {
        while (true) {
            auto got = events_->try_receive();
            if (!got) {
                ASSERT_EQ(got.error().kind(), ChannelErrorKind::Empty) << "lagged or closed";
                return;
            }
            auto* rows = std::get_if<ViewRowsChangedEvent>(&*got);
            if (!rows) continue;
            auto it = mirrors.find(static_cast<std::uint64_t>(rows->view_id));
            if (it == mirrors.end()) continue;
            Mirror& m = it->second;
            ASSERT_FALSE(rows->diffs.empty());
            ++announced_;
            for (const RowDiff& d : rows->diffs) ++diff_kinds_[d.kind];
            ASSERT_EQ(rows->generation, m.generation + 1) << "view " << rows->view_id;
            m.generation = rows->generation;
            for (const RowDiff& d : rows->diffs) {
                switch (d.kind) {
                    case RowDiff::Insert:
                        ASSERT_LE(d.index, m.ids.size());
                        m.ids.insert(m.ids.begin() + static_cast<std::ptrdiff_t>(d.index), d.id);
                        break;
                    case RowDiff::Remove:
                        ASSERT_LT(d.index, m.ids.size());
                        ASSERT_EQ(m.ids[d.index], d.id);
                        m.ids.erase(m.ids.begin() + static_cast<std::ptrdiff_t>(d.index));
                        break;
                    case RowDiff::Update:
                        ASSERT_LT(d.index, m.ids.size());
                        ASSERT_EQ(m.ids[d.index], d.id);
                        break;
                    case RowDiff::Reset: {
                        auto window = registry_->view_window(it->first, 0, std::numeric_limits<std::uint64_t>::max());
                        ASSERT_TRUE(window);
                        m.ids.clear();
                        for (const ViewRow& r : window->entries) m.ids.push_back(r.second);
                        ASSERT_EQ(m.ids.size(), d.index);
                        break;
                    }
                }
            }
        }
    }

    // The view's rows must equal a fresh computation (unread-only views keep
    // their current rows as the kept set).
    void expect_fresh(std::uint64_t id, const Mirror& mirror) {
        auto view = registry_->lookup_view(id);
        ASSERT_TRUE(view);
        std::vector<ViewRow> rows;
        std::unordered_map<std::int64_t, std::int64_t> kept;
        bool grouped = false, unread = false;
        {
            std::shared_lock lock((*view)->lock);
            rows = (*view)->state.rows;
            kept = (*view)->state.row_keys;
            grouped = (*view)->state.grouped;
            unread = (*view)->state.unread_only;
        }
        auto reader = read::acquire_reader(*store_);
        ASSERT_TRUE(reader);
        auto fresh = tk::oracle_members(reader->conn(), (*view)->key, grouped, unread ? &kept : nullptr, std::nullopt);
        ASSERT_TRUE(fresh);
        ASSERT_EQ(rows, fresh->rows) << "view " << id << " kind " << int((*view)->key.kind);
        std::vector<std::int64_t> shown;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) shown.push_back(it->second);
        ASSERT_EQ(mirror.ids, shown) << "view " << id;
    }

    Mirror mirror_of(const OpenedView& opened) {
        Mirror m;
        auto window = registry_->view_window(opened.id, 0, std::numeric_limits<std::uint64_t>::max());
        EXPECT_TRUE(window);
        for (const ViewRow& r : window->entries) m.ids.push_back(r.second);
        m.generation = opened.generation;
        return m;
    }

    std::shared_ptr<LiveViewRegistry> registry_;
    std::optional<MailEventReceiver> events_;
    int serial_ = 0;
    std::size_t announced_ = 0;
    std::array<std::size_t, 4> diff_kinds_{};
};

TEST_F(RegistryTest, OpenFlagsIdsWindowsAndLookups) {
    auto a = registry_->open_view({kSnoozedView, 0, 0}, true, true);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->id, 1u);
    EXPECT_FALSE(a->grouped);
    EXPECT_FALSE(a->unread_only);
    auto b = registry_->open_view({kMailboxView, 0, tk::kInbox}, true, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->id, 2u);
    EXPECT_TRUE(b->grouped && b->unread_only);
    auto flagged = registry_->open_view({kFlaggedView, 0, 0}, true, true);
    ASSERT_TRUE(flagged);
    EXPECT_FALSE(flagged->grouped);
    EXPECT_TRUE(flagged->unread_only);

    // A failing computation consumes its id and registers nothing.
    auto failing = std::make_shared<LiveViewRegistry>(store_->reader_pool(), store_->signals_shared(), ViewSources{});
    EXPECT_FALSE(failing->open_view({kMailboxView, 0, 1}, false, false));
    EXPECT_EQ(failing->view_count(), 0u);
    EXPECT_EQ(failing->open_row_view({kVipView, 0, 0}, {}).id, 2u);

    auto missing = registry_->view_window(99, 0, 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message(), "view 99");
    EXPECT_EQ(read::view_position(*store_, 99, 1).error().message(), "view 99");
    EXPECT_FALSE(view_row_count(*store_, 99));
    EXPECT_EQ(*view_row_count(*store_, 2), 0u);
    registry_->remove_view(2);
    registry_->remove_view(2);
    EXPECT_FALSE(registry_->lookup_view(2));
}

struct ListRow {
    std::int64_t id = 0;
    std::int64_t thread_id = 0;
    std::int64_t date = 0;
    std::vector<std::string> participants;
    std::uint32_t thread_count = 1;
    std::uint32_t thread_unread = 0;
    bool thread_has_attachments = false;
    bool thread_flagged = false;
};

// Reads id, thread and message date: what the message summary gives here.
Expected<std::vector<ListRow>> load_rows(Connection& conn, std::span<const std::int64_t> ids) {
    std::vector<ListRow> out;
    for (std::int64_t id : ids) {
        auto st = conn.cached("SELECT thread_id, date FROM message WHERE id = ?1");
        if (!st) return std::unexpected(st.error());
        (*st)->bind(1, id);
        auto more = (*st)->step();
        if (!more) return std::unexpected(more.error());
        if (!*more) continue;
        ListRow row;
        row.id = id;
        row.thread_id = (*st)->int64(0);
        row.date = (*st)->int64(1);
        out.push_back(std::move(row));
    }
    return out;
}

TEST_F(RegistryTest, WindowsShowTheSortKeyAsDateAndConversationTotals) {
    MessageMeta a = insert(1, 100);
    MessageMeta b = insert(1, 50);
    ASSERT_TRUE(place(a.id, tk::kInbox));
    ASSERT_TRUE(place(b.id, tk::kInbox));
    ASSERT_TRUE(exec_job(*store_, "UPDATE message_mailbox SET date = 500 WHERE message_id = " + std::to_string(b.id) +
                                      "; UPDATE message SET date = 7"));
    auto plain = registry_->open_view({kMailboxView, 0, tk::kInbox}, false, false);
    auto grouped = registry_->open_view({kMailboxView, 0, tk::kInbox}, true, false);
    ASSERT_TRUE(plain && grouped);
    auto rows = build_window<ListRow>(*registry_, store_->readers(), plain->id, 0, 10, false, load_rows);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(rows->rows[0].id, b.id);
    EXPECT_EQ(rows->rows[0].date, 500);  // the membership date, not the message's 7
    auto threads = build_window<ListRow>(*registry_, store_->readers(), grouped->id, 0, 10, false, load_rows);
    ASSERT_TRUE(threads);
    EXPECT_EQ(threads->total, grouped->total);
    ASSERT_FALSE(threads->rows.empty());
    EXPECT_EQ(threads->rows[0].participants, (std::vector<std::string>{"Ana"}));
    auto empty = build_window<ListRow>(*registry_, store_->readers(), plain->id, 5, 10, false, load_rows);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_EQ(empty->total, 2u);
}

TEST_F(RegistryTest, CallerBuiltViewsSortPositionAndWindow) {
    auto opened = open_row_view(*store_, {kVipView, 0, 0}, {{30, 3}, {10, 1}, {30, 3}, {20, 2}});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->total, 3u);
    auto window = registry_->view_window(opened->id, 1, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->entries, (std::vector<ViewRow>{{20, 2}, {10, 1}}));
    EXPECT_EQ(window->total, 3u);
    auto beyond = registry_->view_window(opened->id, 10, 5);
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->entries.empty());
    EXPECT_EQ(beyond->total, 3u);
    auto dates = date_positions(*store_, opened->id, std::vector<std::int64_t>{40, 30, 15, 0});
    ASSERT_TRUE(dates);
    EXPECT_EQ(*dates, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    auto positions = read::view_positions(*store_, opened->id, std::vector<std::int64_t>{7, 1});
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->positions, (std::vector<std::optional<std::uint64_t>>{std::nullopt, 2u}));
    auto position = read::view_position(*store_, opened->id, 3);
    ASSERT_TRUE(position);
    EXPECT_TRUE(position->found);
    EXPECT_EQ(position->position, 0u);
    // A hundred thousand dates: one bisection each.
    std::vector<std::int64_t> many(100'000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i % 50);
    auto big = date_positions(*store_, opened->id, many);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), many.size());
}

TEST_F(RegistryTest, CommitsDuringTheOpenAreCaughtUp) {
    MessageMeta first = insert(1, 100);
    ASSERT_TRUE(place(first.id, tk::kInbox));
    // The member computation waits for the test, which commits meanwhile.
    std::promise<void> started, go;
    auto go_future = go.get_future().share();
    std::atomic<int> computations{0};
    ViewSources sources = tk::oracle_sources();
    sources.special_views = [&, go_future](Connection& conn, const ViewKey& key, bool grouped,
                                           const std::unordered_map<std::int64_t, std::int64_t>* kept,
                                           std::optional<std::int64_t> cutoff) {
        auto result = tk::oracle_members(conn, key, grouped, kept, cutoff);
        if (computations++ == 0) {
            started.set_value();
            go_future.wait();
        }
        return result;
    };
    registry_ = install_registry(*store_, sources);
    auto opening = std::async(std::launch::async, [&] { return registry_->open_view({kMailboxView, 0, tk::kInbox}, false, false); });
    started.get_future().wait();
    MessageMeta second = insert(1, 200);
    ASSERT_TRUE(place(second.id, tk::kInbox));
    go.set_value();
    auto opened = opening.get();
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->total, 2u);
    EXPECT_EQ(opened->generation, 0u);
    EXPECT_EQ(computations.load(), 1);  // replayed, not computed again
    std::map<std::uint64_t, Mirror> none;
    drain(none);

    // A reset of the view's mailbox during the open computes it again.
    std::promise<void> started2, go2;
    auto go2_future = go2.get_future().share();
    computations = 0;
    sources.special_views = [&, go2_future](Connection& conn, const ViewKey& key, bool grouped,
                                            const std::unordered_map<std::int64_t, std::int64_t>* kept,
                                            std::optional<std::int64_t> cutoff) {
        auto result = tk::oracle_members(conn, key, grouped, kept, cutoff);
        if (computations++ == 0) {
            started2.set_value();
            go2_future.wait();
        }
        return result;
    };
    registry_ = install_registry(*store_, sources);
    auto again = std::async(std::launch::async, [&] { return registry_->open_view({kMailboxView, 0, tk::kInbox}, false, false); });
    started2.get_future().wait();
    ASSERT_TRUE(run([](WriteCtx& ctx) { return ops::redate_mailbox(ctx, tk::kInbox, 0); }));
    go2.set_value();
    ASSERT_TRUE(again.get());
    EXPECT_EQ(computations.load(), 2);
}

TEST_F(RegistryTest, AFailedRefreshResetsAndAFailedRebuildEmptiesTheView) {
    MessageMeta m = insert(1, 100);
    ASSERT_TRUE(place(m.id, tk::kInbox));
    std::atomic<bool> broken{false};
    ViewSources sources = tk::oracle_sources();
    sources.rows_by_id = [&](Connection& conn, std::span<const std::int64_t> ids, std::span<const std::int64_t> boxes,
                             bool flagged) -> Expected<std::unordered_map<std::int64_t, ChangedDate>> {
        if (broken) return fail(ErrorCode::Internal, "sqlite: broken");
        return tk::oracle_rows_by_id(conn, ids, boxes, flagged);
    };
    auto base = sources.special_views;
    sources.special_views = [&, base](Connection& conn, const ViewKey& key, bool grouped,
                                      const std::unordered_map<std::int64_t, std::int64_t>* kept,
                                      std::optional<std::int64_t> cutoff) -> Expected<ComputedView> {
        if (broken && key.kind == kUnifiedInbox) return fail(ErrorCode::Internal, "sqlite: broken");
        return base(conn, key, grouped, kept, cutoff);
    };
    registry_ = install_registry(*store_, sources);
    auto unread = registry_->open_view({kMailboxView, 0, tk::kInbox}, false, true);
    auto unified = registry_->open_view({kUnifiedInbox, 0, 0}, false, false);
    ASSERT_TRUE(unread && unified);
    std::map<std::uint64_t, Mirror> mirrors{{unread->id, mirror_of(*unread)}, {unified->id, mirror_of(*unified)}};
    broken = true;
    MessageMeta n = insert(1, 200);
    ASSERT_TRUE(place(n.id, tk::kInbox));
    drain(mirrors);
    // The unread-only view fell back to a rebuild (which worked): Reset.
    EXPECT_EQ(mirrors[unread->id].ids.size(), 2u);
    // The unified inbox cannot rebuild on a structure change: empty, stale.
    ASSERT_TRUE(exec_job(*store_, "SELECT 1"));
    ASSERT_TRUE(run([](WriteCtx& ctx) -> Expected<void> {
        ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
        return {};
    }));
    drain(mirrors);
    EXPECT_TRUE(mirrors[unified->id].ids.empty());
    broken = false;
    MessageMeta other = insert(2, 300);
    ASSERT_TRUE(place(other.id, tk::kOtherInbox));
    drain(mirrors);
    EXPECT_EQ(mirrors[unified->id].ids.size(), 3u);
    expect_fresh(unified->id, mirrors[unified->id]);
}

// Random jobs through the real membership writers, with views of every kind
// open: after each commit the mirrors equal a fresh computation, each
// announced batch raises the generation by one, and a view whose rows did
// not change announces nothing.
TEST_F(RegistryTest, RandomJobsKeepEveryOpenViewInStep) {
    const std::vector<std::int64_t> boxes{tk::kInbox, tk::kSent, tk::kArchive, tk::kFolder, tk::kTrash,
                                          tk::kOtherInbox, tk::kOtherFolder};
    std::vector<std::pair<ViewKey, std::pair<bool, bool>>> keys;
    for (std::int64_t b : boxes) {
        for (int g = 0; g < 2; ++g)
            for (int u = 0; u < 2; ++u) keys.push_back({{kMailboxView, 0, b}, {g == 1, u == 1}});
    }
    for (int g = 0; g < 2; ++g)
        for (int u = 0; u < 2; ++u) {
            keys.push_back({{kUnifiedInbox, 0, 0}, {g == 1, u == 1}});
            keys.push_back({{kRoleView, 5, 0}, {g == 1, u == 1}});
        }
    keys.push_back({{kFlaggedView, 0, 0}, {false, false}});
    keys.push_back({{kFlaggedView, 0, 0}, {false, true}});
    keys.push_back({{kSnoozedView, 0, 0}, {false, false}});

    std::map<std::uint64_t, Mirror> mirrors;
    for (const auto& [key, flags] : keys) {
        auto opened = registry_->open_view(key, flags.first, flags.second);
        ASSERT_TRUE(opened) << opened.error().message();
        mirrors[opened->id] = mirror_of(*opened);
    }
    ASSERT_GE(mirrors.size(), 30u);

    std::mt19937_64 rng(7);
    std::vector<MessageMeta> messages;
    // FM_LIVE_JOBS raises the count for a long run (100,000 in a release
    // build takes a few minutes).
    int jobs = 400;
    if (const char* env = std::getenv("FM_LIVE_JOBS")) jobs = std::max(1, std::atoi(env));
    for (int j = 0; j < jobs; ++j) {
        int what = messages.size() < 8 ? 0 : static_cast<int>(rng() % 6);
        if (what != 0 && rng() % 40 == 0) what = 6;
        if (what == 0) {
            const std::int64_t account = rng() % 4 == 0 ? 2 : 1;
            MessageMeta m = insert(account, static_cast<std::int64_t>(rng() % 1000) + 1, rng() % 2 ? 0 : 1);
            messages.push_back(m);
            const std::int64_t box = account == 2 ? (rng() % 2 ? tk::kOtherInbox : tk::kOtherFolder)
                                                  : boxes[rng() % 5];
            ASSERT_TRUE(place(m.id, box));
        } else {
            const MessageMeta& m = messages[rng() % messages.size()];
            const std::int64_t box = m.account_id == 2 ? (rng() % 2 ? tk::kOtherInbox : tk::kOtherFolder)
                                                       : boxes[rng() % 5];
            switch (what) {
                case 1:
                    ASSERT_TRUE(place(m.id, box));
                    break;
                case 2:
                    ASSERT_TRUE(leave(m.id, box));
                    break;
                case 3:
                case 4:
                    ASSERT_TRUE(set_flags(m.id, static_cast<std::uint32_t>(rng() % 8) & 5u));
                    break;
                case 6:
                    // A mailbox re-dated wholesale, or the folder structure
                    // changed: the views concerned rebuild.
                    if (rng() % 2) {
                        ASSERT_TRUE(run([box](WriteCtx& ctx) {
                            return ops::redate_mailbox(ctx, box, cached_role(ctx, box));
                        }));
                    } else {
                        ASSERT_TRUE(run([](WriteCtx& ctx) -> Expected<void> {
                            ctx.mail_events.push_back(MailEvent::bare(MailEvent::StructureChanged));
                            return {};
                        }));
                    }
                    break;
                case 5: {
                    std::optional<std::int64_t> until;
                    if (rng() % 2) until = static_cast<std::int64_t>(rng() % 5000) + 2000;
                    ASSERT_TRUE(run([id = m.id, until](WriteCtx& ctx) -> Expected<void> {
                        auto meta = load_message_meta(ctx.conn, id);
                        if (!meta) return std::unexpected(meta.error());
                        return ops::set_snooze(ctx, **meta, until);
                    }));
                    break;
                }
            }
        }
        drain(mirrors);
        if (HasFatalFailure()) return;
        // Every diff is checked against the mirror at once; the fresh
        // computation runs after each of the first jobs, then now and then.
        if (j >= 400 && j % 50 != 0 && j + 1 != jobs) continue;
        for (const auto& [id, mirror] : mirrors) {
            expect_fresh(id, mirror);
            if (HasFatalFailure()) return;
        }
    }
    // Every kind of diff was exercised.
    EXPECT_GT(announced_, 200u);
    EXPECT_GT(diff_kinds_[RowDiff::Insert], 50u);
    EXPECT_GT(diff_kinds_[RowDiff::Remove], 20u);
    EXPECT_GT(diff_kinds_[RowDiff::Update], 20u);
    EXPECT_GT(diff_kinds_[RowDiff::Reset], 5u);
    std::printf("announced %zu: insert %zu remove %zu update %zu reset %zu\n", announced_, diff_kinds_[0],
                diff_kinds_[1], diff_kinds_[2], diff_kinds_[3]);
}

// Views opened and dropped while jobs commit, windows and positions read
// during refreshes, and a subscriber that never reads: no crash, no race,
// and once the jobs stop every open view equals a fresh computation.
TEST_F(RegistryTest, OpensWindowsAndDropsWhileJobsCommit) {
    auto lagging = store_->subscribe_mail_events();  // never read
    events_.reset();
    std::vector<MessageMeta> messages;
    for (int i = 0; i < 20; ++i) {
        messages.push_back(insert(1, 100 + i));
        ASSERT_TRUE(place(messages.back().id, tk::kInbox));
    }
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::vector<std::uint64_t> kept;
    std::mutex kept_mutex;
    std::thread opener([&] {
        std::mt19937_64 rng(11);
        while (!done && opened < 400) {
            const ViewKey key = rng() % 3 == 0 ? ViewKey{kUnifiedInbox, 0, 0}
                                               : ViewKey{kMailboxView, 0, rng() % 2 ? tk::kInbox : tk::kArchive};
            auto v = registry_->open_view(key, rng() % 2 == 0, rng() % 2 == 0);
            if (!v) continue;
            ++opened;
            std::unique_lock lock(kept_mutex);
            if (kept.size() < 12 && rng() % 3 == 0) {
                kept.push_back(v->id);
            } else {
                lock.unlock();
                registry_->remove_view(v->id);
            }
        }
    });
    std::thread windows([&] {
        std::mt19937_64 rng(12);
        while (!done) {
            const std::uint64_t id = rng() % 64 + 1;
            (void)registry_->view_window(id, rng() % 30, rng() % 40);
            const std::int64_t probe[] = {static_cast<std::int64_t>(rng() % 40), 1, 2};
            (void)read::view_positions(*store_, id, probe);
            (void)date_positions(*store_, id, probe);
        }
    });
    std::mt19937_64 rng(13);
    for (int j = 0; j < 300; ++j) {
        const MessageMeta& m = messages[rng() % messages.size()];
        switch (rng() % 3) {
            case 0:
                ASSERT_TRUE(place(m.id, rng() % 2 ? tk::kInbox : tk::kArchive));
                break;
            case 1:
                ASSERT_TRUE(leave(m.id, rng() % 2 ? tk::kInbox : tk::kArchive));
                break;
            default:
                ASSERT_TRUE(set_flags(m.id, static_cast<std::uint32_t>(rng() % 2)));
                break;
        }
    }
    done = true;
    opener.join();
    windows.join();
    EXPECT_GT(opened.load(), 0);
    for (std::uint64_t id : kept) {
        auto window = registry_->view_window(id, 0, std::numeric_limits<std::uint64_t>::max());
        ASSERT_TRUE(window);
        Mirror m;
        for (const ViewRow& r : window->entries) m.ids.push_back(r.second);
        expect_fresh(id, m);
    }
    // The lagging subscriber is told how much it missed, not blocked on.
    auto first = lagging.try_receive();
    if (!first) {
        EXPECT_TRUE(first.error().kind() == ChannelErrorKind::Lagged || first.error().kind() == ChannelErrorKind::Empty);
    }
}

// The writer's own list events reach the views, and counts go out with the
// events that change them.
TEST_F(RegistryTest, WriterRulesReachTheViewsAndTheCounts) {
    auto reminders = registry_->open_view({kRemindersView, 0, 0}, false, false);
    auto role = registry_->open_view({kRoleView, 5, 0}, false, false);
    auto plain = registry_->open_view({kMailboxView, 0, tk::kInbox}, false, false);
    ASSERT_TRUE(reminders && role && plain);
    auto counts_and_resets = [&](std::function<Expected<void>(WriteCtx&)> body) {
        EXPECT_TRUE(run(std::move(body)));
        std::pair<int, std::vector<std::int64_t>> seen;
        while (true) {
            auto got = events_->try_receive();
            if (!got) break;
            if (std::holds_alternative<CountsEvent>(*got)) ++seen.first;
            if (auto* rows = std::get_if<ViewRowsChangedEvent>(&*got)) {
                EXPECT_EQ(rows->diffs, (std::vector<RowDiff>{RowDiff::reset(0)}));
                seen.second.push_back(rows->view_id);
            }
        }
        return seen;
    };
    const auto rid = static_cast<std::int64_t>(reminders->id);
    const auto oid = static_cast<std::int64_t>(role->id);
    // A message left while reminders exist: the reminders list reloads.
    auto left = counts_and_resets([](WriteCtx& ctx) -> Expected<void> {
        ctx.caches.reminder_rows = 1;
        note_message_change(ctx, 1, 0, 5);
        return {};
    });
    EXPECT_EQ(left.second, (std::vector<std::int64_t>{rid}));
    // A changed mailbox: role views reload, counts are sent.
    auto folders = counts_and_resets([](WriteCtx& ctx) -> Expected<void> {
        ctx.caches.reminder_rows = 0;
        ctx.changed_mailboxes.insert(tk::kArchive);
        return {};
    });
    EXPECT_EQ(folders.first, 1);
    EXPECT_EQ(folders.second, (std::vector<std::int64_t>{oid}));
    for (std::uint32_t kind : {MailEvent::FlagsChanged, MailEvent::InvoicesChanged}) {
        auto sent = counts_and_resets([kind](WriteCtx& ctx) -> Expected<void> {
            ctx.mail_events.push_back(MailEvent::bare(kind));
            return {};
        });
        EXPECT_EQ(sent.first, 1) << kind;
        EXPECT_TRUE(sent.second.empty());
    }
    auto quiet = counts_and_resets([](WriteCtx& ctx) -> Expected<void> {
        ctx.mail_events.push_back(MailEvent::row_touched(1, 1));
        return {};
    });
    EXPECT_EQ(quiet.first, 0);
    EXPECT_TRUE(quiet.second.empty());
}

// Drafts views and invoice lists over member sources the test controls.
class ScriptedViewsTest : public RegistryTest {
  protected:
    std::vector<ViewRow> rows;      // what a drafts or invoice view computes to
    DraftsData drafts;              // the local drafts and shadowed copies
    std::atomic<bool> broken{false};
    std::atomic<bool> drafts_role{false};  // whether mailbox 7 is a drafts folder now

    void SetUp() override {
        RegistryTest::SetUp();
        ViewSources s;
        s.special_views = [this](Connection&, const ViewKey& key, bool, const std::unordered_map<std::int64_t, std::int64_t>*,
                                 std::optional<std::int64_t>) -> Expected<ComputedView> {
            if (broken) return fail(ErrorCode::Internal, "sqlite: broken");
            ComputedView v;
            v.rows = rows;
            v.mailboxes = {key.kind == kMailboxView ? key.argument : tk::kDrafts};
            v.draft_rows = drafts.local;
            v.hidden_copies = drafts.shadowed;
            for (const ViewRow& r : rows) v.members.add(id_key(r.second));
            return v;
        };
        s.drafts_mailboxes = [this](Connection&, const ViewKey& key) -> Expected<std::optional<std::vector<std::int64_t>>> {
            if (key.kind == kMailboxView && (key.argument == tk::kDrafts || (key.argument == tk::kFolder && drafts_role)))
                return std::vector<std::int64_t>{key.argument};
            return std::nullopt;
        };
        s.rows_by_id = tk::oracle_rows_by_id;
        s.drafts_view = [this](Connection&, std::span<const std::int64_t>) -> Expected<DraftsData> { return drafts; };
        s.drafts_members = [this](Connection&, std::span<const std::int64_t>)
            -> Expected<std::pair<std::vector<ViewRow>, DraftsData>> { return std::pair{rows, drafts}; };
        registry_ = install_registry(*store_, s);
    }
    // The mirror, the view and the scripted rows agree.
    void expect_drafts_rows(std::uint64_t id, std::map<std::uint64_t, Mirror>& mirrors) {
        auto window = registry_->view_window(id, 0, std::numeric_limits<std::uint64_t>::max());
        ASSERT_TRUE(window);
        std::vector<std::int64_t> shown;
        for (const ViewRow& r : window->entries) shown.push_back(r.second);
        std::vector<ViewRow> sorted = rows;
        sort_view_rows(sorted);
        std::vector<std::int64_t> expected;
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) expected.push_back(it->second);
        EXPECT_EQ(mirrors[id].ids, shown);
        EXPECT_EQ(shown, expected);
    }
    void commit(std::vector<MailEvent> events) {
        ASSERT_TRUE(run([events](WriteCtx& ctx) -> Expected<void> {
            ctx.mail_events.insert(ctx.mail_events.end(), events.begin(), events.end());
            return {};
        }));
    }
};

TEST_F(ScriptedViewsTest, DraftsViewsFollowTheirDraftsAndMailboxes) {
    drafts.local = {{50, -5}, {60, -6}};
    rows = {{10, 1}, {20, 2}, {50, -5}, {60, -6}};
    auto opened = registry_->open_view({kMailboxView, 0, tk::kDrafts}, true, true);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->grouped || opened->unread_only);
    std::map<std::uint64_t, Mirror> mirrors{{opened->id, mirror_of(*opened)}};

    // Two shown drafts changed, nothing added or removed: one event of
    // updates and the generation one higher.
    commit({MailEvent::row_touched(20, 2), MailEvent::row_touched(60, -6), MailEvent::row_touched(99, 99)});
    const std::size_t before = announced_;
    drain(mirrors);
    EXPECT_EQ(announced_, before + 1);
    EXPECT_EQ(mirrors[opened->id].generation, 1u);
    EXPECT_EQ(diff_kinds_[RowDiff::Update], 2u);

    // A store-wide change: draft -5 was sent (gone), -7 is new, and server
    // copy 2 is now shadowed by a local draft.
    drafts.local = {{60, -6}, {70, -7}};
    drafts.shadowed = id_set_from_ids({2});
    rows = {{10, 1}, {60, -6}, {70, -7}};
    commit({MailEvent::bare(MailEvent::Everything)});
    drain(mirrors);
    expect_drafts_rows(opened->id, mirrors);

    // A new server copy in the drafts folder: full recomputation.
    rows.emplace_back(80, 8);
    commit({MailEvent::message_shown(tk::kDrafts, 80, 8, false)});
    drain(mirrors);
    expect_drafts_rows(opened->id, mirrors);
    // The copy stops being shadowed: its row comes back from the mailbox.
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (3, 2, 20)"));
    drafts.shadowed = IdSet{};
    rows = {{10, 1}, {20, 2}, {60, -6}, {70, -7}, {80, 8}};
    commit({MailEvent::bare(MailEvent::Everything)});
    drain(mirrors);
    expect_drafts_rows(opened->id, mirrors);
}

TEST_F(ScriptedViewsTest, AFolderThatBecomesADraftsFolderIsRebuilt) {
    rows = {{10, 1}};
    auto opened = registry_->open_view({kMailboxView, 0, tk::kFolder}, false, true);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->unread_only);
    std::map<std::uint64_t, Mirror> mirrors{{opened->id, mirror_of(*opened)}};
    drafts_role = true;
    rows = {{10, 1}, {30, -3}};
    commit({MailEvent::bare(MailEvent::FolderModelReload)});
    drain(mirrors);
    EXPECT_EQ(diff_kinds_[RowDiff::Reset], 1u);
    EXPECT_EQ(mirrors[opened->id].ids, (std::vector<std::int64_t>{-3, 1}));
    auto view = registry_->lookup_view(opened->id);
    ASSERT_TRUE(view);
    std::shared_lock lock((*view)->lock);
    EXPECT_TRUE((*view)->state.drafts);
    EXPECT_FALSE((*view)->state.unread_only);
}

TEST_F(ScriptedViewsTest, InvoiceListsRecomputeTheirMembers) {
    rows = {{10, 1}, {20, 2}};
    auto opened = registry_->open_view({kInvoicesView, 0, 0}, true, true);
    ASSERT_TRUE(opened);
    std::map<std::uint64_t, Mirror> mirrors{{opened->id, mirror_of(*opened)}};
    // Unrelated mail changes nothing; an invoice change recomputes.
    commit({MailEvent::message_shown(tk::kInbox, 5, 9, false)});
    drain(mirrors);
    EXPECT_EQ(announced_, 0u);
    rows = {{20, 2}, {30, 3}};
    commit({MailEvent::bare(MailEvent::InvoicesChanged)});
    drain(mirrors);
    EXPECT_EQ(mirrors[opened->id].ids, (std::vector<std::int64_t>{3, 2}));
    // A member leaving its mailbox touches the member set.
    rows = {{30, 3}};
    commit({MailEvent::message_hidden(20, 2, tk::kInbox)});
    drain(mirrors);
    EXPECT_EQ(mirrors[opened->id].ids, (std::vector<std::int64_t>{3}));
    // A failed recomputation empties the list with one reset.
    broken = true;
    commit({MailEvent::bare(MailEvent::InvoicesChanged)});
    drain(mirrors);
    EXPECT_TRUE(mirrors[opened->id].ids.empty());
    // The next commit, whatever it is, recomputes the emptied list.
    broken = false;
    commit({MailEvent::row_touched(1, 1)});
    drain(mirrors);
    EXPECT_EQ(mirrors[opened->id].ids, (std::vector<std::int64_t>{3}));
}

}  // namespace
}  // namespace fm::store::views
