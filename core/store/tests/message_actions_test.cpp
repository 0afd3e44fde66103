// Local message actions on a real store with a folder-model account, a
// label-model account and the local account: the undo groups, every kind's
// local change, the server actions planned for it, the Archive, Trash and
// Junk targets, moves across accounts, and the agent guard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "store/actions/message_actions.h"
#include "store/actions/queue.h"
#include "store/folders/model.h"
#include "store/ops/insert_message.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::kAll;
using testing::kArchive;
using testing::kFolder;
using testing::kInbox;
using testing::kJunk;
using testing::kOtherFolder;
using testing::kOtherInbox;
using testing::kTrash;

// The local account 3 and the label-model account 4.
constexpr std::int64_t kLocal = 3, kLocalInbox = 21, kLocalWork = 22;
constexpr std::int64_t kGmail = 4, kGInbox = 31, kGAll = 32, kGTrash = 33, kGSpam = 34,
                       kGWork = 35, kGSub = 36;

using K = LocalActionKind;

struct Queued {
    std::int64_t id;
    std::int64_t kind;
    std::string payload;
    std::int64_t hold;
    std::optional<std::int64_t> blocked_by;
    std::optional<std::int64_t> group;
};

class MessageActionsTest : public testing::ApplyTest {
  protected:
    void SetUp() override {
        ApplyTest::SetUp();
        ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at, folder_model) VALUES
  (3, 1, 'On this computer', '', 0, 0), (4, 0, 'Gmail', 'g@gmail.example', 0, 1);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (21, 3, 'Inbox', '/', 'inbox'), (22, 3, 'Work', '/', NULL),
  (31, 4, 'INBOX', '/', 'inbox'), (32, 4, '[Gmail]/All Mail', '/', 'all'),
  (33, 4, '[Gmail]/Trash', '/', 'trash'), (34, 4, '[Gmail]/Spam', '/', 'junk'),
  (35, 4, 'Work', '/', NULL), (36, 4, 'Work/Sub', '/', NULL);
)sql"));
    }

    // A stored message with memberships (mailbox, uid or 0 for none, state).
    std::int64_t add(std::int64_t account,
                     std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> boxes,
                     std::uint32_t flags = 0, bool body = true, std::string message_id = "") {
        const int n = ++serial_;
        auto id = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
            FetchedHeader h = testing::header(message_id.empty() ? "<m" + std::to_string(n) + "@x.test>" : message_id,
                                              "Subject " + std::to_string(n), 1'700'000'000 + n);
            h.flags = flags;
            auto meta = ops::insert_message(ctx, account, h);
            if (!meta) return fail(std::move(meta.error()));
            for (const auto& [box, uid, state] : boxes) {
                if (auto r = ops::upsert_membership(ctx, *meta, box,
                                                    uid ? std::optional<std::uint32_t>(uid) : std::nullopt,
                                                    std::nullopt, state, false);
                    !r)
                    return fail(std::move(r.error()));
            }
            if (body) {
                if (auto r = ctx.conn.exec("UPDATE message SET blob_id = 1 WHERE id = " + std::to_string(meta->id)); !r)
                    return fail(std::move(r.error()));
            }
            return meta->id;
        });
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or(-1);
    }
    Expected<std::pair<std::int64_t, std::uint32_t>> act(LocalAction a) {
        return job<std::pair<std::int64_t, std::uint32_t>>(
            [a = std::move(a)](WriteCtx& ctx) { return with_undo_group(ctx, a); });
    }
    std::uint32_t changed(LocalAction a) {
        auto r = act(std::move(a));
        EXPECT_TRUE(r) << r.error().message();
        return r ? r->second : 0;
    }
    Expected<actions::GuardedResult> guarded(std::vector<LocalAction> list, AgentGuard guard) {
        return job<actions::GuardedResult>([list = std::move(list), guard](WriteCtx& ctx) {
            return actions::apply_actions_undoable(ctx, list, guard);
        });
    }
    std::vector<Queued> queued(std::int64_t from_id = 0) {
        std::vector<Queued> out;
        auto r = read::acquire_reader(*store_);
        auto st = (*r)->prepare(
            "SELECT id, kind, payload_json, not_before - created_at, blocked_by, group_id FROM pending_op "
            "WHERE id > " + std::to_string(from_id) + " ORDER BY id");
        while (*st->step()) {
            out.push_back({st->int64(0), st->int64(1), st->text(2), st->int64(3),
                           st->is_null(4) ? std::nullopt : std::optional<std::int64_t>(st->int64(4)),
                           st->is_null(5) ? std::nullopt : std::optional<std::int64_t>(st->int64(5))});
        }
        return out;
    }
    std::vector<std::string> payloads() {
        std::vector<std::string> out;
        for (const auto& q : queued()) out.push_back(q.payload);
        return out;
    }
    // "mailbox:state" of each membership, by mailbox id.
    std::string places(std::int64_t message) {
        std::string out;
        auto r = read::acquire_reader(*store_);
        auto st = (*r)->prepare("SELECT mailbox_id, state, uid IS NULL FROM message_mailbox WHERE message_id = " +
                                std::to_string(message) + " ORDER BY mailbox_id");
        while (*st->step()) {
            if (!out.empty()) out += " ";
            out += std::to_string(st->int64(0)) + ":" + std::to_string(st->int64(1));
        }
        return out;
    }
    UndoRecord record(std::int64_t group) {
        auto r = job<std::optional<UndoRecord>>([group](WriteCtx& ctx) { return load_undo_record(ctx.conn, group); });
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : UndoRecord{};
    }
    std::string counters() { return testing::counter_mismatches(*store_); }

    int serial_ = 0;
};

std::string move(std::int64_t from, std::int64_t to, std::vector<std::int64_t> ids) {
    return actions::encode_op_payload(wire_op::Move{from, to, std::move(ids)});
}

TEST_F(MessageActionsTest, UndoGroupsKeepTheNewest256AndStoreTheirRecord) {
    auto last = job<std::int64_t>([](WriteCtx& ctx) -> Expected<std::int64_t> {
        std::int64_t g = 0;
        for (int i = 0; i < 300; ++i) {
            auto r = new_undo_group(ctx.conn, ctx.clock);
            if (!r) return fail(std::move(r.error()));
            g = *r;
        }
        return g;
    });
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, 300);
    EXPECT_EQ(value("SELECT min(group_id) FROM undo_log"), 45);
    EXPECT_EQ(value("SELECT count(*) FROM undo_log"), 256);

    // An action that changes nothing still stores an empty record.
    auto empty = act({std::nullopt, {}, K::Archive, 0, 0});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->second, 0u);
    EXPECT_EQ(record(empty->first), UndoRecord{});
    EXPECT_EQ(empty->first, 301);

    // An empty guarded list hands the guard back untouched.
    AgentGuard g;
    g.allowed_accounts = std::vector<std::int64_t>{1};
    auto r = guarded({}, g);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->guard, g);
    EXPECT_EQ(r->changed, 0u);

    // A failing second action leaves nothing of the first.
    const std::int64_t m = add(1, {{kInbox, 7, 0}});
    const std::int64_t groups = value("SELECT count(*) FROM undo_log");
    auto failed = job<actions::GuardedResult>([m](WriteCtx& ctx) {
        const LocalAction list[] = {{std::nullopt, {m}, K::SetFlags, 1, 0},
                                    {std::nullopt, {m}, K::Move, 0, 999}};
        return actions::apply_actions_undoable(ctx, list, AgentGuard{});
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(failed.error().message(), "mailbox 999");
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(m)), 0);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM undo_log"), groups);
}

TEST_F(MessageActionsTest, SetFlags) {
    const std::int64_t read = add(1, {{kInbox, 1, 0}}, 1);
    const std::int64_t local = add(kLocal, {{kLocalInbox, 0, 0}});
    const std::int64_t arriving = add(1, {{kFolder, 0, 2}});
    // Already read: nothing to do.
    EXPECT_EQ(changed({std::nullopt, {read, read}, K::SetFlags, 1, 0}), 0u);
    EXPECT_TRUE(queued().empty());

    // The same bit in add and remove toggles it; repeats count once.
    auto r = act({std::nullopt, {read, read, local, -5, 123456}, K::SetFlags, 1 | 4, 1});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->second, 2u);
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(read)), 4);
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(local)), 5);
    // Only the server message is told to the server, with its mask rows.
    auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].payload, actions::encode_op_payload(wire_op::Flags{kInbox, {read}, 4, 1}));
    EXPECT_EQ(q[0].hold, 0);
    EXPECT_EQ(q[0].group, r->first);
    EXPECT_EQ(value("SELECT mask FROM pending_flag WHERE message_id = " + std::to_string(read)), 5);
    const UndoRecord rec = record(r->first);
    EXPECT_EQ(rec.ops, 1u);
    EXPECT_EQ(rec.local, (std::vector<LocalEffect>{effect::Flags{read, 1, 5}, effect::Flags{local, 0, 5}}));
    EXPECT_EQ(rec.inverse, (std::vector<WireAction>{
                               WireAction{{local}, std::nullopt, wire_kind::SetFlags{0, 5}},
                               WireAction{{read}, std::nullopt, wire_kind::SetFlags{1, 4}}}));

    // Only an arriving membership: planned behind the message's newest
    // queued action.
    const std::int64_t before = queued().back().id;
    ASSERT_TRUE(job<std::int64_t>([&](WriteCtx& ctx) {
        return actions::create_pending_op(ctx, std::nullopt, 1, wire_op::Move{kInbox, kFolder, {arriving}}, 0,
                                          std::nullopt);
    }));
    EXPECT_EQ(changed({std::nullopt, {arriving}, K::SetFlags, 4, 0}), 1u);
    q = queued(before);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[1].blocked_by, q[0].id);
    EXPECT_EQ(q[1].payload, actions::encode_op_payload(wire_op::Flags{kFolder, {arriving}, 4, 0}));
    EXPECT_EQ(counters(), "");
}

TEST_F(MessageActionsTest, MovesInAFolderModelAccount) {
    const std::int64_t a = add(1, {{kInbox, 1, 0}, {kFolder, 2, 0}});
    const std::int64_t b = add(1, {{kInbox, 3, 0}});
    const std::int64_t c = add(1, {{kInbox, 4, 0}, {kArchive, 5, 1}});
    // Without a source the inbox is taken. a is already in the target: an
    // expunge of the inbox copy; b moves; c's leaving copy is reclaimed.
    auto r = act({std::nullopt, {a, b}, K::Move, 0, kFolder});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->second, 2u);
    EXPECT_EQ(places(a), "1:1 7:0");
    EXPECT_EQ(places(b), "1:1 7:2");
    auto r2 = act({std::nullopt, {c}, K::Move, 0, kArchive});
    ASSERT_TRUE(r2);
    EXPECT_EQ(places(c), "1:1 6:2");
    EXPECT_EQ(value("SELECT count(*) FROM message_mailbox WHERE uid IS NULL AND message_id = " + std::to_string(c)), 1);
    const auto q = queued();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].payload, move(kInbox, kFolder, {b}));
    EXPECT_EQ(q[0].hold, 5);
    EXPECT_EQ(q[1].payload, actions::encode_op_payload(wire_op::Expunge{kInbox, {a}, {}}));
    EXPECT_EQ(q[2].payload, move(kInbox, kArchive, {c}));
    EXPECT_EQ(record(r2->first).local, (std::vector<LocalEffect>{effect::Reclaimed{kArchive, c, 5}}));
    EXPECT_EQ(record(r->first).inverse,
              (std::vector<WireAction>{WireAction{{a, b}, kFolder, wire_kind::Move{kInbox}}}));

    // An explicit source the message is not in, or is leaving: skipped.
    EXPECT_EQ(changed({kInbox, {b}, K::Move, 0, kTrash}), 0u);
    EXPECT_EQ(changed({kJunk, {b}, K::Move, 0, kTrash}), 0u);
    // The same folder: nothing.
    EXPECT_EQ(changed({kFolder, {b}, K::Move, 0, kFolder}), 0u);
    // Missing ids and mailboxes.
    EXPECT_EQ(changed({std::nullopt, {-1, 0, 424242}, K::Move, 0, kFolder}), 0u);
    auto bad = act({std::nullopt, {b}, K::Move, 0, 5000});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "mailbox 5000");
    bad = act({77, {b}, K::Trash, 0, 0});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "mailbox 77");
    EXPECT_EQ(counters(), "");
}

TEST_F(MessageActionsTest, ArchiveTargets) {
    // Account 2 has no archive folder: "Archive" is created once, queued,
    // and both moves wait for it; a lower-case "archive" folder is not it.
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter) VALUES (13, 2, 'archive', '.')"));
    const std::int64_t x = add(2, {{kOtherInbox, 1, 0}});
    const std::int64_t y = add(2, {{kOtherFolder, 2, 0}});
    auto r = act({std::nullopt, {x, y}, K::Archive, 0, 0});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->second, 2u);
    const std::int64_t made = value("SELECT id FROM mailbox WHERE account_id = 2 AND path = 'Archive'");
    EXPECT_EQ(value("SELECT server_state * 10 + (role = 'archive') FROM mailbox WHERE id = " + std::to_string(made)), 11);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 2 AND path = 'Archive' AND delimiter = '/'"), 1);
    auto q = queued();
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].payload, actions::encode_op_payload(wire_op::CreateMailbox{made}));
    EXPECT_EQ(q[0].hold, 5);
    EXPECT_EQ(q[1].payload, move(kOtherInbox, made, {x}));
    EXPECT_EQ(q[2].payload, move(kOtherFolder, made, {y}));
    EXPECT_EQ(q[1].blocked_by, q[0].id);
    EXPECT_EQ(q[2].blocked_by, q[0].id);
    EXPECT_EQ(record(r->first).ops, 3u);

    // A later move into it, while its creation is still queued, waits too.
    const std::int64_t z = add(2, {{kOtherInbox, 3, 0}});
    ASSERT_TRUE(act({std::nullopt, {z}, K::Move, 0, made}));
    EXPECT_EQ(queued().back().blocked_by, q[0].id);

    // The archive role overridden to nothing: the missing-role error.
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET role = NULL WHERE id = " + std::to_string(made) +
                                      "; INSERT INTO role_override (account_id, role) VALUES (2, 'archive')"));
    const std::int64_t w = add(2, {{kOtherInbox, 4, 0}});
    auto refused = act({std::nullopt, {w}, K::Archive, 0, 0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(refused.error().message(), "no archive mailbox");
    ASSERT_NE(refused.error().param("role"), nullptr);
    EXPECT_EQ(std::get<std::string>(*refused.error().param("role")), "archive");

    // Label model: archiving drops the inbox label, once.
    const std::int64_t g = add(kGmail, {{kGInbox, 1, 0}, {kGAll, 1, 0}});
    EXPECT_EQ(changed({std::nullopt, {g}, K::Archive, 0, 0}), 1u);
    EXPECT_EQ(places(g), "31:1 32:0");
    EXPECT_EQ(queued().back().payload, actions::encode_op_payload(wire_op::Labels{kGInbox, {g}, {}, {kGInbox}}));
    EXPECT_EQ(changed({std::nullopt, {g}, K::Archive, 0, 0}), 0u);

    // Local account: the local "Archive" folder is made with "/".
    const std::int64_t l = add(kLocal, {{kLocalInbox, 0, 0}});
    const std::int64_t ops = value("SELECT count(*) FROM pending_op");
    EXPECT_EQ(changed({std::nullopt, {l}, K::Archive, 0, 0}), 1u);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 3 AND path = 'Archive' AND role = 'archive' "
                    "AND delimiter = '/' AND server_state = 0"),
              1);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), ops);
    EXPECT_EQ(counters(), "");
}

TEST_F(MessageActionsTest, LabelModelWithoutAllMailIsAFolderModelAccount) {
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET folder_model = 1 WHERE id = 1; "
                                  "UPDATE mailbox SET role = NULL WHERE id = 8"));
    const std::int64_t m = add(1, {{kInbox, 1, 0}});
    EXPECT_EQ(changed({std::nullopt, {m}, K::Archive, 0, 0}), 1u);
    EXPECT_EQ(places(m), "1:1 6:2");
    EXPECT_EQ(queued().back().payload, move(kInbox, kArchive, {m}));
}

TEST_F(MessageActionsTest, TrashJunkAndDelete) {
    const std::int64_t in_trash = add(1, {{kTrash, 1, 0}});
    const std::int64_t in_junk = add(1, {{kJunk, 2, 0}});
    const std::int64_t plain = add(1, {{kInbox, 3, 0}});
    EXPECT_EQ(changed({std::nullopt, {in_junk}, K::Junk, 0, 0}), 0u);
    EXPECT_EQ(changed({std::nullopt, {in_trash}, K::Trash, 0, 0}), 1u);
    EXPECT_EQ(places(in_trash), "4:1");
    EXPECT_EQ(queued().back().payload, actions::encode_op_payload(wire_op::Expunge{kTrash, {in_trash}, {}}));
    EXPECT_EQ(changed({std::nullopt, {plain}, K::Trash, 0, 0}), 1u);
    EXPECT_EQ(places(plain), "1:1 4:2");
    EXPECT_EQ(changed({std::nullopt, {in_junk}, K::NotJunk, 0, 0}), 1u);
    EXPECT_EQ(places(in_junk), "1:2 5:1");
    EXPECT_EQ(changed({std::nullopt, {plain}, K::NotJunk, 0, 0}), 0u);

    // No junk folder: code 3 with the role.
    const std::int64_t other = add(2, {{kOtherInbox, 1, 0}});
    auto r = act({std::nullopt, {other}, K::Junk, 0, 0});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no junk mailbox");

    // Local account: "Trash" is made; delete forever drops the row at once.
    const std::int64_t l = add(kLocal, {{kLocalInbox, 0, 0}});
    const std::int64_t l2 = add(kLocal, {{kLocalWork, 0, 0}});
    EXPECT_EQ(changed({std::nullopt, {l}, K::Trash, 0, 0}), 1u);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 3 AND path = 'Trash' AND role = 'trash' AND delimiter = '/'"), 1);
    auto d = act({std::nullopt, {l2}, K::DeleteForever, 0, 0});
    ASSERT_TRUE(d);
    EXPECT_EQ(places(l2), "");
    EXPECT_EQ(record(d->first).local, (std::vector<LocalEffect>{effect::Removed{l2, kLocalWork}}));
    EXPECT_TRUE(record(d->first).inverse.empty());

    // Label model: deleting from a label moves to the trash; from the trash
    // it is expunged.
    const std::int64_t g = add(kGmail, {{kGAll, 1, 0}, {kGWork, 2, 0}});
    EXPECT_EQ(changed({kGWork, {g}, K::DeleteForever, 0, 0}), 1u);
    EXPECT_EQ(places(g), "32:1 33:2 35:1");
    EXPECT_EQ(queued().back().payload, move(kGAll, kGTrash, {g}));
    EXPECT_EQ(counters(), "");
}

TEST_F(MessageActionsTest, LabelModelMoves) {
    const std::int64_t g = add(kGmail, {{kGAll, 1, 0}, {kGWork, 2, 0}});
    // All mail to a label it has: nothing. Label to all mail: only the label goes.
    EXPECT_EQ(changed({kGAll, {g}, K::Move, 0, kGWork}), 0u);
    EXPECT_EQ(changed({kGWork, {g}, K::Move, 0, kGAll}), 1u);
    EXPECT_EQ(places(g), "32:0 35:1");
    EXPECT_EQ(queued().back().payload, actions::encode_op_payload(wire_op::Labels{kGWork, {g}, {}, {kGWork}}));
    // All mail to a label: only the label is added.
    EXPECT_EQ(changed({kGAll, {g}, K::Move, 0, kGSub}), 1u);
    EXPECT_EQ(places(g), "32:0 35:1 36:2");
    EXPECT_EQ(queued().back().payload, actions::encode_op_payload(wire_op::Labels{kGAll, {g}, {kGSub}, {}}));
    // Into the trash: every other membership leaves.
    EXPECT_EQ(changed({kGSub, {g}, K::Move, 0, kGTrash}), 1u);
    EXPECT_EQ(places(g), "32:1 33:2 35:1 36:1");
    EXPECT_EQ(queued().back().payload, move(kGAll, kGTrash, {g}));
    // Out of the trash into label Work: back to all mail, then the label,
    // which waits for the move.
    const std::int64_t before = queued().back().id;
    EXPECT_EQ(changed({kGTrash, {g}, K::Move, 0, kGWork}), 1u);
    EXPECT_EQ(places(g), "32:2 33:1 35:2 36:1");
    const auto q = queued(before);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].payload, move(kGTrash, kGAll, {g}));
    EXPECT_EQ(q[1].payload, actions::encode_op_payload(wire_op::Labels{kGAll, {g}, {kGWork}, {}}));
    EXPECT_EQ(q[1].blocked_by, q[0].id);
    EXPECT_EQ(counters(), "");
}

TEST_F(MessageActionsTest, SnoozeAndCopy) {
    const std::int64_t m = add(1, {{kInbox, 1, 0}});
    EXPECT_EQ(changed({std::nullopt, {m}, K::Unsnooze, 0, 0}), 0u);
    auto s = act({std::nullopt, {m}, K::Snooze, 0, 2'000'000'000});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->second, 1u);
    EXPECT_EQ(changed({std::nullopt, {m}, K::Snooze, 0, 2'000'000'000}), 0u);
    EXPECT_EQ(changed({std::nullopt, {m}, K::Unsnooze, 0, 0}), 1u);
    EXPECT_EQ(record(s->first).local, (std::vector<LocalEffect>{effect::Snooze{m, std::nullopt}}));
    EXPECT_TRUE(queued().empty());

    // Copy: into a server folder refused; a copy made; a second copy of
    // the same Message-ID not; no body and no queued fetch: nothing.
    auto bad = act({std::nullopt, {m}, K::Copy, 0, kFolder});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(bad.error().message(), "copy target is not a local folder");
    EXPECT_EQ(std::get<std::string>(*bad.error().param("reason")), "not_local");
    EXPECT_EQ(changed({std::nullopt, {m}, K::SetFlags, 9, 0}), 1u);
    auto c = act({std::nullopt, {m}, K::Copy, 0, kLocalWork});
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->second, 1u);
    const std::int64_t copy = value("SELECT max(id) FROM message");
    EXPECT_EQ(value("SELECT account_id * 1000 + flags FROM message WHERE id = " + std::to_string(copy)), 3001);
    EXPECT_EQ(places(copy), "22:0");
    EXPECT_EQ(record(c->first).local, (std::vector<LocalEffect>{effect::Copied{copy}}));
    EXPECT_EQ(record(c->first).inverse,
              (std::vector<WireAction>{WireAction{{copy}, kLocalWork, wire_kind::DeleteForever{}}}));
    EXPECT_EQ(changed({std::nullopt, {m}, K::Copy, 0, kLocalWork}), 0u);
    const std::int64_t bare = add(1, {{kInbox, 2, 0}}, 0, false);
    EXPECT_EQ(changed({std::nullopt, {bare}, K::Copy, 0, kLocalWork}), 1u);
    EXPECT_EQ(queued().back().payload, actions::encode_op_payload(wire_op::FetchBody{bare, {value("SELECT max(id) FROM message")}}));
    const std::int64_t local_bare = add(kLocal, {{kLocalInbox, 0, 0}}, 0, false);
    EXPECT_EQ(changed({std::nullopt, {local_bare}, K::Copy, 0, kLocalWork}), 0u);
    EXPECT_EQ(counters(), "");
}

TEST_F(MessageActionsTest, MovesAcrossAccounts) {
    // Local to server: an upload with its source; no fetch when the body is stored.
    const std::int64_t l = add(kLocal, {{kLocalInbox, 0, 0}});
    EXPECT_EQ(changed({std::nullopt, {l}, K::Move, 0, kOtherFolder}), 1u);
    const std::int64_t copy = value("SELECT max(id) FROM message");
    EXPECT_EQ(places(l), "21:1");
    EXPECT_EQ(places(copy), "12:2");
    EXPECT_EQ(queued().back().payload,
              actions::encode_op_payload(wire_op::Append{kOtherFolder, copy, std::pair<std::int64_t, std::int64_t>{kLocalInbox, l}}));

    // Server to local, three messages, one without a body: a fetch, then
    // the expunge with the copies.
    const std::int64_t a = add(1, {{kInbox, 1, 0}});
    const std::int64_t b = add(1, {{kInbox, 2, 0}}, 0, false);
    const std::int64_t before = queued().back().id;
    EXPECT_EQ(changed({kInbox, {a, b}, K::Move, 0, kLocalWork}), 2u);
    const auto q = queued(before);
    ASSERT_EQ(q.size(), 2u);
    const std::int64_t ca = value("SELECT id FROM message WHERE account_id = 3 AND subject = (SELECT subject FROM message WHERE id = " + std::to_string(a) + ")");
    const std::int64_t cb = value("SELECT id FROM message WHERE account_id = 3 AND subject = (SELECT subject FROM message WHERE id = " + std::to_string(b) + ")");
    EXPECT_EQ(q[0].payload, actions::encode_op_payload(wire_op::FetchBody{b, {cb}}));
    EXPECT_EQ(q[1].payload, actions::encode_op_payload(wire_op::Expunge{kInbox, {a, b}, {ca, cb}}));
    EXPECT_EQ(q[1].blocked_by, q[0].id);
    EXPECT_EQ(places(ca), "22:0");

    // Server to server: uploads chained, then the expunge.
    const std::int64_t x = add(1, {{kInbox, 3, 0}});
    const std::int64_t y = add(1, {{kInbox, 4, 0}});
    const std::int64_t before2 = queued().back().id;
    EXPECT_EQ(changed({kInbox, {x, y}, K::Move, 0, kOtherFolder}), 2u);
    const auto q2 = queued(before2);
    ASSERT_EQ(q2.size(), 3u);
    EXPECT_EQ(q2[0].kind, 5);
    EXPECT_EQ(q2[1].blocked_by, q2[0].id);
    EXPECT_EQ(q2[2].kind, 4);
    EXPECT_EQ(q2[2].blocked_by, q2[1].id);
    EXPECT_EQ(counters(), "");
}

TEST_F(MessageActionsTest, AgentGuard) {
    const std::int64_t mine = add(1, {{kInbox, 1, 0}});
    const std::int64_t theirs = add(2, {{kOtherInbox, 1, 0}});
    AgentGuard g;
    g.allowed_accounts = std::vector<std::int64_t>{1};
    g.refuse_trash_target = true;
    g.forbid_delete = true;

    for (K kind : {K::Copy, K::Snooze, K::Unsnooze, K::Trash, K::DeleteForever}) {
        auto r = guarded({{std::nullopt, {mine}, kind, 0, kLocalWork}}, g);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message(), "the agent guard does not allow this action");
    }
    auto r = guarded({{std::nullopt, {mine, theirs, 999}, K::Move, 0, kFolder},
                      {kFolder, {mine}, K::Move, 0, kFolder},
                      {kFolder, {mine}, K::Move, 0, kTrash}},
                     g);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->changed, 1u);
    EXPECT_EQ(r->guard.outcomes, (std::vector<std::pair<std::int64_t, std::uint8_t>>{
                                     {theirs, guard_outcome::kAccount}, {999, guard_outcome::kMissing},
                                     {mine, guard_outcome::kTrash}}));
    EXPECT_EQ(r->guard.unchanged, (std::vector<std::int64_t>{mine}));
    EXPECT_EQ(places(mine), "1:1 7:2");

    // A target being deleted, another account's folder, no junk folder.
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = 3 WHERE id = 6"));
    g.allowed_accounts.reset();
    r = guarded({{kFolder, {mine}, K::Move, 0, kArchive},
                 {kFolder, {mine}, K::Move, 0, kOtherFolder},
                 {std::nullopt, {theirs}, K::Junk, 0, 0}},
                g);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->guard.outcomes, (std::vector<std::pair<std::int64_t, std::uint8_t>>{
                                     {mine, 4}, {mine, 4}, {theirs, 4}}));
    g.cross_account_code = true;
    r = guarded({{kFolder, {mine}, K::Move, 0, kOtherFolder}}, g);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->guard.outcomes, (std::vector<std::pair<std::int64_t, std::uint8_t>>{{mine, 3}}));

    // A move that could only be done by an expunge: the message is already
    // there, so it is unchanged and nothing is expunged.
    const std::int64_t both = add(1, {{kInbox, 2, 0}, {kFolder, 3, 0}});
    r = guarded({{kFolder, {both}, K::Move, 0, kInbox}}, g);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->guard.unchanged, (std::vector<std::int64_t>{both}));
    EXPECT_EQ(places(both), "1:0 7:0");
    // A guarded move across accounts is refused as an outcome, never done.
    EXPECT_EQ(value("SELECT count(*) FROM pending_op WHERE kind IN (4, 5)"), 0);

    // Label model: archiving a message that is not in all mail: outcome 5.
    const std::int64_t label_only = add(kGmail, {{kGInbox, 1, 0}});
    r = guarded({{std::nullopt, {label_only}, K::Archive, 0, 0}}, g);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->guard.outcomes, (std::vector<std::pair<std::int64_t, std::uint8_t>>{{label_only, 5}}));
    EXPECT_EQ(counters(), "");
}

TEST(TrashNames, PathComponentsAndNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(mailbox_path_components("INBOX.Trash", "."), (V{"inbox", "trash"}));
    EXPECT_EQ(mailbox_path_components("[Gmail]/Trash", std::nullopt), (V{"[gmail]", "trash"}));
    EXPECT_EQ(mailbox_path_components("Archive/ Deleted Items ", "/"), (V{"archive", "deleted items"}));
    EXPECT_EQ(mailbox_path_components("//  / ", "/"), V{});
    EXPECT_EQ(mailbox_path_components("A::B", "::"), (V{"a", "b"}));
}

TEST_F(MessageActionsTest, TrashDetection) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (50, 2, 'PAPIERKORB', '/', NULL), (51, 2, 'Éléments supprimés', '/', NULL),
  (52, 2, 'Trash2', '/', NULL), (53, 2, 'Deleted Messages Archive', '/', NULL),
  (54, 2, 'Recycle Bin', '/', NULL), (55, 2, 'Projects/Bin/2024', '/', NULL),
  (56, 2, 'Junk.Trash', '.', NULL), (57, 2, 'Abfall', '/', NULL), (58, 2, 'Abfall/Papers', '/', NULL),
  (59, 2, 'Odd', '/', 'Trash'), (60, 2, ' / ', '/', 'trash'), (61, 2, 'Plain', '/', NULL);
)sql"));
    auto trash = [&](std::int64_t id) {
        auto r = job<bool>([id](WriteCtx& ctx) -> Expected<bool> {
            auto m = load_mailbox(ctx.conn, id);
            if (!m || !*m) return fail(CoreError::internal("load"));
            return is_trash_mailbox(ctx.conn, **m);
        });
        EXPECT_TRUE(r) << id;
        return r.value_or(false);
    };
    const std::pair<std::int64_t, bool> cases[] = {{50, true},  {51, true},  {52, false}, {53, false},
                                                   {54, false}, {55, true},  {56, true},  {58, false},
                                                   {59, false}, {60, true},  {61, false}};
    for (const auto& [id, want] : cases) EXPECT_EQ(trash(id), want) << id;
    // Below a known trash folder only once that folder has the role; a seen
    // trash folder stays trash after a rename.
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET role = 'trash' WHERE id = 57"));
    EXPECT_TRUE(trash(58));
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET role = NULL, path = 'Renamed' WHERE id = 57"));
    EXPECT_TRUE(trash(57));
}

}  // namespace
}  // namespace fm::store

namespace fm::store {
namespace {

// Random actions of every kind over the three kinds of account, with and
// without a source, with repeated and missing ids and random agent guards,
// in jobs of 25. After every job: the counters hold (independent SQL),
// every leaving membership has a queued Move, Labels, Expunge or Append of
// its message, each new group's "ops" equals its queued actions, and the
// guard's outcomes for missing messages and refused accounts are the ones
// the rules give.
TEST_F(MessageActionsTest, RandomActionsKeepTheStoreConsistent) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES "
                                  "(13, 2, 'Trash', '/', 'trash'), (14, 2, 'Junk', '/', 'junk')"));
    std::mt19937_64 rng(181218);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    const std::vector<std::int64_t> boxes1 = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<std::int64_t> boxes2 = {11, 12, 13, 14};
    const std::vector<std::int64_t> boxes3 = {21, 22};
    const std::vector<std::int64_t> labels = {31, 33, 34, 35, 36};
    std::uint32_t uid = 100;
    for (int i = 0; i < 24; ++i) {
        const std::vector<std::int64_t>& boxes = i % 3 == 0 ? boxes1 : i % 3 == 1 ? boxes2 : boxes3;
        const std::int64_t account = i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : kLocal;
        std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> places;
        const auto first = boxes[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(boxes.size()) - 1))];
        places.emplace_back(first, account == kLocal ? 0 : ++uid, 0);
        if (pick(0, 2) == 0) {
            const auto second = boxes[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(boxes.size()) - 1))];
            if (second != first) places.emplace_back(second, account == kLocal ? 0 : ++uid, pick(0, 1) * 2);
        }
        add(account, places, static_cast<std::uint32_t>(pick(0, 7)), pick(0, 3) != 0);
    }
    for (int i = 0; i < 12; ++i) {
        std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> places = {{kGAll, ++uid, 0}};
        for (std::int64_t l : labels) {
            if (pick(0, 3) == 0) places.emplace_back(l, ++uid, 0);
        }
        add(kGmail, places, static_cast<std::uint32_t>(pick(0, 7)), pick(0, 3) != 0);
    }
    std::vector<std::int64_t> all_boxes = boxes1;
    for (const auto* v : {&boxes2, &boxes3}) all_boxes.insert(all_boxes.end(), v->begin(), v->end());
    all_boxes.insert(all_boxes.end(), {31, 32, 33, 34, 35, 36});

    constexpr int jobs = 5000;  // 50,000 actions
    constexpr int kPerJob = 10;
    int failed_jobs = 0;
    for (int j = 0; j < jobs; ++j) {
        std::vector<std::int64_t> ids;
        std::map<std::int64_t, std::int64_t> account_of;
        {
            auto r = read::acquire_reader(*store_);
            auto st = (*r)->prepare("SELECT id, account_id FROM message");
            while (*st->step()) {
                ids.push_back(st->int64(0));
                account_of[st->int64(0)] = st->int64(1);
            }
        }
        const bool guard_on = pick(0, 2) == 0;
        std::vector<LocalAction> list;
        for (int i = 0; i < kPerJob; ++i) {
            LocalAction a;
            a.kind = static_cast<K>(pick(0, 9));
            // Kinds a guard refuses, rarely: one refusal fails the whole job.
            while (guard_on && pick(0, 30) != 0 &&
                   (a.kind == K::Copy || a.kind == K::Snooze || a.kind == K::Unsnooze ||
                    a.kind == K::Trash || a.kind == K::DeleteForever)) {
                a.kind = static_cast<K>(pick(0, 9));
            }
            const auto n = pick(0, 4);
            for (int k = 0; k < n; ++k) {
                a.messages.push_back(pick(0, 20) == 0 ? pick(-3, 100000)
                                                      : ids[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(ids.size()) - 1))]);
            }
            if (n > 0 && pick(0, 5) == 0) a.messages.push_back(a.messages.front());
            if (pick(0, 2) == 0) a.source = all_boxes[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(all_boxes.size()) - 1))];
            a.add = static_cast<std::uint32_t>(pick(0, 7));
            switch (a.kind) {
                case K::SetFlags: a.param = pick(0, 7); break;
                case K::Move: a.param = all_boxes[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(all_boxes.size()) - 1))]; break;
                case K::Copy: a.param = pick(0, 40) == 0 ? kFolder : boxes3[static_cast<std::size_t>(pick(0, 1))]; break;
                case K::Snooze: a.param = 1'800'000'000 + pick(0, 3); break;
                default: break;
            }
            list.push_back(std::move(a));
        }
        AgentGuard guard;
        if (pick(0, 1)) guard.allowed_accounts = std::vector<std::int64_t>{pick(1, 4)};
        guard.refuse_trash_target = pick(0, 1) != 0;
        guard.cross_account_code = pick(0, 1) != 0;
        guard.forbid_delete = pick(0, 1) != 0;
        const std::int64_t first_group = value("SELECT coalesce(max(group_id), 0) FROM undo_log");

        struct Done {
            std::vector<std::vector<std::pair<std::int64_t, std::uint8_t>>> outcomes;
        };
        auto r = job<Done>([&](WriteCtx& ctx) -> Expected<Done> {
            Done d;
            if (!guard_on) {
                for (const auto& a : list) {
                    auto one = with_undo_group(ctx, a);
                    if (!one) return fail(std::move(one.error()));
                }
                return d;
            }
            // Each action alone under its own copy of the guard, so the
            // outcomes can be told apart per action.
            for (const auto& a : list) {
                auto one = actions::apply_actions_undoable(ctx, std::span<const LocalAction>(&a, 1), guard);
                if (!one) return fail(std::move(one.error()));
                d.outcomes.push_back(one->guard.outcomes);
            }
            return d;
        });
        if (!r) {
            ++failed_jobs;
            if (std::getenv("FM_MODEL_TRACE")) std::fprintf(stderr, "job %d: %s\n", j, r.error().message().c_str());
            // A failed job leaves nothing: no group of it survives.
            ASSERT_EQ(value("SELECT coalesce(max(group_id), 0) FROM undo_log"), first_group) << j;
        } else if (guard_on) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                std::map<std::int64_t, std::uint8_t> got;
                for (const auto& [m, code] : r->outcomes[i]) got.emplace(m, code);
                std::set<std::int64_t> seen;
                for (const std::int64_t m : list[i].messages) {
                    if (!seen.insert(m).second) continue;
                    const auto acc = account_of.find(m);
                    if (acc == account_of.end()) {
                        ASSERT_EQ(got.count(m) ? got[m] : 99, guard_outcome::kMissing) << j << " " << m;
                    } else if (!guard.allows_account(acc->second)) {
                        ASSERT_EQ(got.count(m) ? got[m] : 99, guard_outcome::kAccount) << j << " " << m;
                    } else if (got.count(m)) {
                        ASSERT_GE(got[m], 1) << j;
                        ASSERT_LE(got[m], 5) << j;
                    }
                }
            }
        }
        ASSERT_EQ(counters(), "") << "job " << j;
        ASSERT_EQ(value("SELECT count(*) FROM message_mailbox mm WHERE state = 1 AND NOT EXISTS ("
                        "SELECT 1 FROM pending_op_message pm JOIN pending_op p ON p.id = pm.op_id "
                        "WHERE pm.message_id = mm.message_id AND p.kind IN (2, 3, 4, 5))"),
                  0)
            << "uncovered leaving membership, job " << j;
        ASSERT_EQ(value("SELECT count(*) FROM undo_log u WHERE group_id > " + std::to_string(first_group) +
                        " AND json_extract(payload, '$.ops') != (SELECT count(*) FROM pending_op WHERE group_id = u.group_id)"),
                  0)
            << "ops count, job " << j;
        ASSERT_EQ(value("SELECT count(*) FROM undo_log WHERE payload = '{}'"), 0);
    }
    // Most jobs must get through for the checks to mean something.
    EXPECT_LT(failed_jobs, jobs / 4);
    RecordProperty("failed_jobs", failed_jobs);
}

}  // namespace
}  // namespace fm::store

namespace fm::store {
namespace {

TEST_F(MessageActionsTest, PlannerOrderBlockersAndHolds) {
    auto plan_job = [&](std::function<void(ActionPlan&)> fill, UndoRecord* out = nullptr) {
        return job<std::monostate>([&](WriteCtx& ctx) -> Expected<std::monostate> {
            ActionPlan plan;
            plan.group = 7;
            fill(plan);
            UndoRecord rec;
            rec.ops = 1;
            if (auto r = actions::queue_planned_ops(ctx, plan, rec); !r) return fail(std::move(r.error()));
            if (out) *out = rec;
            return std::monostate{};
        });
    };
    // No groups: ops grows by extra_ops only; lists still pass through.
    UndoRecord rec;
    ASSERT_TRUE(plan_job([](ActionPlan& p) {
        p.extra_ops = 2;
        p.local.push_back(effect::Removed{1, 2});
        p.inverse_flags[{1, 0}] = {5};
        p.inverse_deletes[22] = {6};
        p.inverse_moves[{7, 1}] = {8};
    }, &rec));
    EXPECT_EQ(rec.ops, 3u);
    EXPECT_EQ(rec.local, (std::vector<LocalEffect>{effect::Removed{1, 2}}));
    EXPECT_EQ(rec.inverse, (std::vector<WireAction>{{{6}, 22, wire_kind::DeleteForever{}},
                                                    {{5}, std::nullopt, wire_kind::SetFlags{1, 0}},
                                                    {{8}, 7, wire_kind::Move{1}}}));
    EXPECT_TRUE(queued().empty());

    // Two moves between the same folders with different blockers: two
    // actions; the label change after that move waits on the first by key.
    ASSERT_TRUE(plan_job([](ActionPlan& p) {
        p.move_ops[{1, 1, 7, 900}] = {11};
        p.move_ops[{1, 1, 7, std::nullopt}] = {10};
        p.label_ops[{1, 7, {6}, {}, {std::nullopt, std::pair<std::int64_t, std::int64_t>{1, 7}}}] = {10, 11};
        p.flag_ops[{1, 1, 2, 0, std::nullopt}] = {10, 11};
    }, &rec));
    auto q = queued();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].kind, 1);
    EXPECT_EQ(q[0].hold, 0);
    EXPECT_EQ(q[1].payload, move(1, 7, {10}));
    EXPECT_EQ(q[1].blocked_by, std::nullopt);
    EXPECT_EQ(q[2].payload, move(1, 7, {11}));
    EXPECT_EQ(q[2].blocked_by, 900);
    EXPECT_EQ(q[3].kind, 3);
    EXPECT_EQ(q[3].blocked_by, q[1].id);
    EXPECT_EQ(q[3].hold, 5);
    EXPECT_EQ(q[3].group, 7);
    EXPECT_EQ(value("SELECT count(*) FROM pending_flag WHERE mask = 2 AND op_id = " + std::to_string(q[0].id)), 2);
    EXPECT_EQ(rec.ops, 5u);

    // A transfer into a local folder: fetches for missing bodies, then the
    // expunge; into a server folder: chained uploads, then the expunge.
    std::int64_t last = q.back().id;
    ASSERT_TRUE(plan_job([](ActionPlan& p) {
        p.copy_ops[{1, 1, kLocalWork, 3}] = {{10, 100, true}, {11, 101, false}};
        p.copy_ops[{1, 7, kOtherFolder, std::nullopt}] = {{12, 102, true}, {13, 103, true}, {14, 104, true}};
    }));
    q = queued(last);
    ASSERT_EQ(q.size(), 6u);
    EXPECT_EQ(q[0].payload, actions::encode_op_payload(wire_op::FetchBody{11, {101}}));
    EXPECT_EQ(q[0].blocked_by, 3);
    EXPECT_EQ(q[1].payload, actions::encode_op_payload(wire_op::Expunge{1, {10, 11}, {100, 101}}));
    EXPECT_EQ(q[1].blocked_by, q[0].id);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(q[static_cast<std::size_t>(i)].kind, 5);
        EXPECT_EQ(q[static_cast<std::size_t>(i)].blocked_by,
                  i == 2 ? std::nullopt : std::optional<std::int64_t>(q[static_cast<std::size_t>(i - 1)].id));
    }
    EXPECT_EQ(q[5].payload, actions::encode_op_payload(wire_op::Expunge{7, {12, 13, 14}, {102, 103, 104}}));
    EXPECT_EQ(q[5].blocked_by, q[4].id);

    // Uploads with a known source and fetches for copies.
    last = q.back().id;
    ASSERT_TRUE(plan_job([](ActionPlan& p) {
        p.appends.push_back({2, 12, 200, 21, 20, 1, 55, 3, 19});
        p.appends.push_back({2, 12, 201, 21, 21, 0, std::nullopt, 0, 0});
        p.fetches.push_back({56, 1, 30, 300});
    }));
    q = queued(last);
    ASSERT_EQ(q.size(), 5u);
    EXPECT_EQ(q[0].payload, actions::encode_op_payload(wire_op::FetchBody{19, {200}}));
    EXPECT_EQ(q[0].blocked_by, 55);
    EXPECT_EQ(q[0].hold, 0);
    EXPECT_EQ(q[1].payload, actions::encode_op_payload(wire_op::Append{12, 200, std::pair<std::int64_t, std::int64_t>{21, 20}}));
    EXPECT_EQ(q[1].blocked_by, q[0].id);
    EXPECT_EQ(q[2].payload, actions::encode_op_payload(wire_op::FetchBody{21, {201}}));
    EXPECT_EQ(q[3].blocked_by, q[2].id);
    EXPECT_EQ(q[4].payload, actions::encode_op_payload(wire_op::FetchBody{30, {300}}));

    // Under a guard an expunge or a transfer fails the plan; a copy into a
    // mailbox that is not there is code 3. Nothing stays queued.
    const std::size_t count = queued().size();
    auto bad = plan_job([](ActionPlan& p) {
        p.guard.emplace();
        p.flag_ops[{1, 1, 2, 0, std::nullopt}] = {10};
        p.expunge_ops[{1, 1, std::nullopt}] = {10};
    });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "the agent guard: an expunge was queued");
    bad = plan_job([](ActionPlan& p) { p.copy_ops[{1, 1, 4444, std::nullopt}] = {{10, 100, true}}; });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "mailbox 4444");
    EXPECT_EQ(queued().size(), count);
}

TEST_F(MessageActionsTest, ReclaimKeepsTheUidWhileAnActionRuns) {
    const std::int64_t m = add(1, {{kInbox, 1, 0}, {kFolder, 9, 1}});
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO pending_op (id, account_id, kind, payload_json, created_at, state) "
                                  "VALUES (500, 1, 2, '" + move(kFolder, kTrash, {m}) + "', 0, 1); "
                                  "INSERT INTO pending_op_message VALUES (500, " + std::to_string(m) + ")"));
    EXPECT_EQ(changed({kInbox, {m}, K::Move, 0, kFolder}), 1u);
    EXPECT_EQ(places(m), "1:1 7:2");
    EXPECT_EQ(value("SELECT uid FROM message_mailbox WHERE mailbox_id = 7 AND message_id = " + std::to_string(m)), 9);
    // Not running: the UID goes.
    const std::int64_t n = add(1, {{kInbox, 2, 0}, {kFolder, 10, 1}});
    EXPECT_EQ(changed({kInbox, {n}, K::Move, 0, kFolder}), 1u);
    EXPECT_EQ(value("SELECT uid IS NULL FROM message_mailbox WHERE mailbox_id = 7 AND message_id = " + std::to_string(n)), 1);
}

TEST_F(MessageActionsTest, RunnersBySourceRoleAndSpamTrust) {
    const std::int64_t a = add(1, {{kJunk, 1, 0}});
    const std::int64_t b = add(2, {{kOtherInbox, 1, 0}});  // account 2 has no junk folder
    const std::int64_t c = add(kGmail, {{kGAll, 1, 0}, {kGSpam, 2, 0}});
    auto r = job<std::pair<std::int64_t, std::uint32_t>>([&](WriteCtx& ctx) {
        return actions::apply_by_role(ctx, {std::nullopt, {a, b, c, 99999}, K::SetFlags, 1, 0}, mailbox_role::kJunk);
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->second, 2u);
    const auto rec = record(r->first);
    EXPECT_EQ(rec.ops, 2u);
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(b)), 0);
    auto none = job<std::pair<std::int64_t, std::uint32_t>>([&](WriteCtx& ctx) {
        return actions::apply_by_role(ctx, {std::nullopt, {b}, K::SetFlags, 1, 0}, mailbox_role::kJunk);
    });
    ASSERT_TRUE(none);
    EXPECT_EQ(record(none->first), UndoRecord{});

    // Several moves into one target in one group.
    const std::int64_t d = add(1, {{kInbox, 3, 0}});
    const std::int64_t e = add(1, {{kFolder, 4, 0}});
    ASSERT_TRUE(run([&](WriteCtx& ctx) {
        const std::pair<std::int64_t, std::vector<std::int64_t>> entries[] = {{kInbox, {d}}, {kFolder, {e}}};
        return actions::move_messages_to_trash(ctx, entries, kTrash);
    }));
    EXPECT_EQ(record(value("SELECT max(group_id) FROM undo_log")).ops, 2u);

    // The spam-trust section is replaced whole; a pruned group is no
    // error; a row still holding '{}' is.
    SpamUndo section;
    section.trusted = {"a@b.example"};
    section.cleared = {4};
    const std::int64_t group = r->first;
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return actions::replace_undo_spam_trust(ctx.conn, group, section); }));
    EXPECT_EQ(record(group).spam_trust, section);
    EXPECT_EQ(record(group).ops, 2u);
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return actions::replace_undo_spam_trust(ctx.conn, group, SpamUndo{}); }));
    EXPECT_EQ(record(group).spam_trust, SpamUndo{});
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return actions::replace_undo_spam_trust(ctx.conn, 1'000'000, section); }));
    EXPECT_EQ(value("SELECT count(*) FROM undo_log WHERE group_id = 1000000"), 0);
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO undo_log (group_id, created_at, payload) VALUES (5000, 0, '{}')"));
    auto broken = run([&](WriteCtx& ctx) { return actions::replace_undo_spam_trust(ctx.conn, 5000, section); });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message().rfind("undo record: ", 0), 0u) << broken.error().message();
}

TEST_F(MessageActionsTest, HugeAndRepeatedIdLists) {
    const std::int64_t m = add(1, {{kInbox, 1, 0}});
    LocalAction repeated{std::nullopt, std::vector<std::int64_t>(1000, m), K::SetFlags, 4, 0};
    EXPECT_EQ(changed(repeated), 1u);
    EXPECT_EQ(value("SELECT count(*) FROM pending_flag"), 1);
    LocalAction huge{std::nullopt, {}, K::Move, 0, kFolder};
    for (std::int64_t i = 0; i < 100'000; ++i) huge.messages.push_back(i % 2 ? -i : i + 1'000'000);
    huge.messages.push_back(m);
    EXPECT_EQ(changed(huge), 1u);
    EXPECT_EQ(queued().back().payload, move(kInbox, kFolder, {m}));
    EXPECT_EQ(counters(), "");
}

}  // namespace
}  // namespace fm::store

namespace fm::store {
namespace {

TEST_F(MessageActionsTest, CopiesAcrossAccountsAndFromTheLabelModel) {
    // Out of a label-model account: every membership leaves, and the plan
    // takes the message from all mail.
    const std::int64_t g = add(kGmail, {{kGAll, 1, 0}, {kGWork, 2, 0}, {kGInbox, 3, 1}});
    EXPECT_EQ(changed({kGWork, {g}, K::Move, 0, kLocalWork}), 1u);
    EXPECT_EQ(places(g), "31:1 32:1 35:1");
    const std::int64_t copy = value("SELECT max(id) FROM message");
    EXPECT_EQ(queued().back().payload, actions::encode_op_payload(wire_op::Expunge{kGAll, {g}, {copy}}));
    // The copy: in the target account, its own thread there, no Gmail id.
    EXPECT_EQ(value("SELECT count(*) FROM message m JOIN thread t ON t.id = m.thread_id WHERE m.id = " +
                    std::to_string(copy) + " AND m.account_id = 3 AND t.account_id = 3 AND m.gm_msgid IS NULL"),
              1);
    // A message that does not exist: no blob, and no copy.
    auto missing = job<std::optional<std::int64_t>>([](WriteCtx& ctx) { return message_blob_ref(ctx.conn, 987654); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
    auto copied = job<MessageMeta>([](WriteCtx& ctx) {
        MessageMeta ghost;
        ghost.id = 987654;
        return copy_message_row(ctx, ghost, kLocal);
    });
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().message().rfind("sqlite: ", 0), 0u);
    // A group trimmed from the log loads as none.
    auto trimmed = job<std::optional<UndoRecord>>([](WriteCtx& ctx) { return load_undo_record(ctx.conn, 424242); });
    ASSERT_TRUE(trimmed);
    EXPECT_FALSE(*trimmed);
    EXPECT_EQ(counters(), "");
}

}  // namespace
}  // namespace fm::store
