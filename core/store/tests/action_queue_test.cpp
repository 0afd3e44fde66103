// The server action queue on a real store: queueing, loading, rewriting and
// removing actions with their message links and flag masks, the walk over
// waiting actions, the undo's two questions, and a random-sequence check of
// the queue's invariants against independent recomputation.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "store/actions/queue.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::kInbox;
using testing::kTrash;

using Masks = std::map<std::int64_t, std::uint32_t>;

class ActionQueueTest : public testing::ApplyTest {
  protected:
    // One job on the writer's caches as they stand (no reload first), so
    // that the pending-flag map carried across jobs is what is observed.
    template <typename T>
    Expected<T> bare(std::function<Expected<T>(WriteCtx&)> body) {
        return wait_reply_blocking(submit_job<T>(
            *store_, Durability::normal(), false,
            [body = std::move(body)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<T>> {
                auto r = body(ctx);
                if (!r) return std::unexpected(std::move(r.error()));
                return JobStep<T>::done(std::move(*r));
            }));
    }
    Expected<std::monostate> bare_void(std::function<Expected<void>(WriteCtx&)> body) {
        return bare<std::monostate>([body = std::move(body)](WriteCtx& ctx) -> Expected<std::monostate> {
            if (auto r = body(ctx); !r) return std::unexpected(std::move(r.error()));
            return std::monostate{};
        });
    }
    Masks writer_masks() {
        auto m = bare<Masks>([](WriteCtx& ctx) -> Expected<Masks> {
            return Masks(ctx.caches.pending_flags.begin(), ctx.caches.pending_flags.end());
        });
        EXPECT_TRUE(m) << m.error().message();
        return m ? *m : Masks{};
    }
    std::int64_t queue(const WireOp& op, std::optional<std::int64_t> group = std::nullopt,
                       std::optional<std::int64_t> blocked = std::nullopt) {
        auto id = bare<std::int64_t>([&](WriteCtx& ctx) {
            return actions::create_pending_op(ctx, group, 1, op, 0, blocked);
        });
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or(-1);
    }
    // What the planner does for a Flags action: one row per message, the
    // map widened.
    void write_flag_rows(WriteCtx& ctx, std::int64_t op, std::span<const std::int64_t> messages,
                         std::int64_t mask) {
        auto st = ctx.conn.cached(
            "INSERT OR REPLACE INTO pending_flag (op_id, message_id, mask) VALUES (?1, ?2, ?3)");
        ASSERT_TRUE(st);
        for (std::int64_t m : messages) {
            (*st)->reset();
            (*st)->bind(1, op).bind(2, m).bind(3, mask);
            ASSERT_TRUE((*st)->run());
            if (static_cast<std::uint32_t>(mask) != 0)
                ctx.caches.pending_flags[m] |= static_cast<std::uint32_t>(mask);
        }
    }
    std::vector<std::int64_t> links(std::int64_t op) {
        std::vector<std::int64_t> out;
        auto r = read::acquire_reader(*store_);
        auto st = (*r)->prepare("SELECT message_id FROM pending_op_message WHERE op_id = " +
                                std::to_string(op) + " ORDER BY message_id");
        while (*st->step()) out.push_back(st->int64(0));
        return out;
    }
    Expected<std::vector<std::int64_t>> dependents(std::vector<std::int64_t> seeds) {
        return bare<std::vector<std::int64_t>>(
            [&](WriteCtx& ctx) { return actions::dependent_ops(ctx.conn, seeds); });
    }
};

wire_op::Flags flags(std::vector<std::int64_t> messages, std::uint32_t add = 1, std::uint32_t remove = 0) {
    return {kInbox, std::move(messages), add, remove};
}

TEST(QueueRecords, LinkedMessagesAndCopiesPerKind) {
    using namespace wire_op;
    const std::vector<std::pair<WireOp, std::vector<std::int64_t>>> cases = {
        {Flags{1, {3, 4, 3}, 1, 0}, {3, 4, 3}},
        {Move{1, 2, {5}}, {5}},
        {Labels{1, {6, 7}, {}, {2}}, {6, 7}},
        {Expunge{1, {1, 2}, {9}}, {1, 2, 9}},
        {Append{4, 8, std::nullopt}, {8}},
        {Append{4, 8, std::pair<std::int64_t, std::int64_t>{4, 7}}, {8, 7}},
        {FetchBody{3, {5, 6}}, {5, 6, 3}},
        {CreateMailbox{4}, {}},
        {RenameMailbox{4, "a", "b"}, {}},
        {DeleteMailbox{4, "a"}, {}},
    };
    for (const auto& [op, ids] : cases) EXPECT_EQ(op_message_ids(op), ids) << actions::encode_op_payload(op);

    // Copies of one source message.
    EXPECT_EQ(actions::op_copies_of(Expunge{1, {1, 2, 1}, {10, 20, 30}}, 1),
              (std::vector<std::int64_t>{10, 30}));
    EXPECT_TRUE(actions::op_copies_of(Expunge{1, {1, 2}, {9}}, 1).empty());  // shorter list
    EXPECT_TRUE(actions::op_copies_of(Expunge{1, {1, 2}, {}}, 1).empty());
    EXPECT_EQ(actions::op_copies_of(Append{4, 8, std::pair<std::int64_t, std::int64_t>{4, 7}}, 7),
              (std::vector<std::int64_t>{8}));
    EXPECT_TRUE(actions::op_copies_of(Append{4, 8, std::pair<std::int64_t, std::int64_t>{4, 7}}, 8).empty());
    EXPECT_TRUE(actions::op_copies_of(Append{4, 8, std::nullopt}, 8).empty());
    EXPECT_EQ(actions::op_copies_of(FetchBody{3, {5, 6}}, 3), (std::vector<std::int64_t>{5, 6}));
    EXPECT_TRUE(actions::op_copies_of(FetchBody{3, {5, 6}}, 5).empty());
    EXPECT_TRUE(actions::op_copies_of(Move{1, 2, {3}}, 3).empty());
}

TEST_F(ActionQueueTest, QueueingWritesTheRowAndItsLinks) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const std::int64_t small = std::numeric_limits<std::int64_t>::min();
    auto id = bare<std::int64_t>([&](WriteCtx& ctx) {
        return actions::create_pending_op(ctx, 77, 1, flags({5, 6, 5, big, small}), 123, 41);
    });
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(links(*id), (std::vector<std::int64_t>{small, 5, 6, big}));
    EXPECT_EQ(value("SELECT count(*) FROM pending_op WHERE id = " + std::to_string(*id) +
                    " AND kind = 1 AND account_id = 1 AND not_before = 123 AND group_id = 77 AND "
                    "blocked_by = 41 AND state = 0 AND attempts = 0 AND last_error_code IS NULL AND "
                    "created_at > 1700000000"),
              1);
    EXPECT_EQ(value("SELECT count(*) FROM pending_flag"), 0);

    // Folder actions get no links; every kind number is the variant's.
    const std::vector<WireOp> all = {
        flags({1}), wire_op::Move{1, 4, {2}}, wire_op::Labels{8, {3}, {4}, {}},
        wire_op::Expunge{1, {4}, {}}, wire_op::Append{4, 5, std::nullopt},
        wire_op::FetchBody{6, {}}, wire_op::CreateMailbox{7},
        wire_op::RenameMailbox{7, "x", "y"}, wire_op::DeleteMailbox{7, "y"}};
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::int64_t op = queue(all[i]);
        EXPECT_EQ(value("SELECT kind FROM pending_op WHERE id = " + std::to_string(op)),
                  static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(links(op).size(), i < 6 ? 1u : 0u) << i;
        EXPECT_EQ(value("SELECT group_id IS NULL AND blocked_by IS NULL FROM pending_op WHERE id = " +
                        std::to_string(op)),
                  1);
    }

    // Loading: the four columns, or none.
    auto row = bare<std::optional<actions::PendingOpRow>>(
        [&](WriteCtx& ctx) { return actions::load_pending_op(ctx.conn, *id); });
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->account_id, 1);
    EXPECT_EQ((*row)->attempts, 0);
    EXPECT_EQ((*row)->payload_json, actions::encode_op_payload(flags({5, 6, 5, big, small})));
    auto none = bare<std::optional<actions::PendingOpRow>>(
        [&](WriteCtx& ctx) { return actions::load_pending_op(ctx.conn, 999'999); });
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(ActionQueueTest, RemovingRefreshesTheFlagMap) {
    std::int64_t a = 0, b = 0;
    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) -> Expected<void> {
        auto x = actions::create_pending_op(ctx, std::nullopt, 1, flags({10, 11}), 0, std::nullopt);
        auto y = actions::create_pending_op(ctx, std::nullopt, 1, flags({10}, 4), 0, std::nullopt);
        if (!x || !y) return fail(CoreError::internal("queue"));
        a = *x;
        b = *y;
        write_flag_rows(ctx, a, std::vector<std::int64_t>{10, 11}, 1);
        write_flag_rows(ctx, b, std::vector<std::int64_t>{10}, 4);
        return {};
    }));
    EXPECT_EQ(writer_masks(), (Masks{{10, 5}, {11, 1}}));

    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) {
        return actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, a);
    }));
    EXPECT_EQ(writer_masks(), (Masks{{10, 4}}));
    EXPECT_TRUE(links(a).empty());
    EXPECT_EQ(value("SELECT count(*) FROM pending_op WHERE id = " + std::to_string(a)), 0);

    // The last Flags action of a message leaves no entry; a missing id is no
    // error and changes nothing.
    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) {
        return actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, b);
    }));
    EXPECT_EQ(writer_masks(), Masks{});
    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) {
        return actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, b);
    }));

    // Masks above 32 bits count with their low 32 bits only; a row whose low
    // bits are 0 gives no entry.
    ASSERT_TRUE(exec_job(*store_,
                         "INSERT INTO pending_flag VALUES (500, 20, 4294967298), (501, 20, 8), "
                         "(502, 21, 4294967296)"));
    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) -> Expected<void> {
        ctx.caches.pending_flags[21] = 99;
        if (auto r = refresh_pending_flag_mask(ctx.conn, ctx.caches.pending_flags, 20); !r) return r;
        return refresh_pending_flag_mask(ctx.conn, ctx.caches.pending_flags, 21);
    }));
    EXPECT_EQ(writer_masks(), (Masks{{20, 10}}));
}

TEST_F(ActionQueueTest, FailedJobLeavesRowsAndMapAsBefore) {
    const std::int64_t kept = queue(flags({30}));
    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) -> Expected<void> {
        write_flag_rows(ctx, kept, std::vector<std::int64_t>{30}, 2);
        return {};
    }));
    const Masks before = writer_masks();
    const std::int64_t ops_before = value("SELECT count(*) FROM pending_op");

    auto failed = bare_void([&](WriteCtx& ctx) -> Expected<void> {
        auto op = actions::create_pending_op(ctx, 5, 1, flags({30, 31}, 16), 0, std::nullopt);
        if (!op) return fail(std::move(op.error()));
        write_flag_rows(ctx, *op, std::vector<std::int64_t>{30, 31}, 16);
        if (auto r = actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, kept); !r) return r;
        return fail(ErrorCode::Internal, "planner gave up");
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(writer_masks(), before);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), ops_before);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op_message"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM pending_flag"), 1);
}

TEST_F(ActionQueueTest, RewriteRelinksAndKeepsTheOtherColumns) {
    const std::int64_t op = queue(wire_op::Expunge{1, {1, 2}, {}}, 9, 3);
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET state = 1, attempts = 2 WHERE id = " +
                                      std::to_string(op)));
    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) {
        return rewrite_op_payload(ctx.conn, op, wire_op::Expunge{1, {2, 3, 3}, {9}});
    }));
    EXPECT_EQ(links(op), (std::vector<std::int64_t>{2, 3, 9}));
    EXPECT_EQ(value("SELECT count(*) FROM pending_op WHERE id = " + std::to_string(op) +
                    " AND kind = 4 AND state = 1 AND attempts = 2 AND group_id = 9 AND blocked_by = 3 "
                    "AND payload_json = '{\"op\":\"Expunge\",\"mailbox\":1,\"messages\":[2,3,3],"
                    "\"copies\":[9]}'"),
              1);
    // A folder record drops every link; an id without a row changes nothing.
    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) {
        return rewrite_op_payload(ctx.conn, op, wire_op::CreateMailbox{4});
    }));
    EXPECT_TRUE(links(op).empty());
    ASSERT_TRUE(bare_void([&](WriteCtx& ctx) {
        return rewrite_op_payload(ctx.conn, 424242, wire_op::Move{1, 2, {3}});
    }));
    EXPECT_EQ(value("SELECT count(*) FROM pending_op_message"), 0);
}

TEST_F(ActionQueueTest, DependantsWalkBreadthFirstAndTerminate) {
    const std::int64_t a = queue(flags({1}));
    const std::int64_t b = queue(flags({1}), std::nullopt, a);
    const std::int64_t c = queue(flags({1}), std::nullopt, b);
    EXPECT_EQ(*dependents({a}), (std::vector<std::int64_t>{a, b, c}));
    EXPECT_EQ(*dependents({a, c}), (std::vector<std::int64_t>{a, c, b}));
    EXPECT_EQ(*dependents({c}), (std::vector<std::int64_t>{c}));
    EXPECT_EQ(*dependents({}), (std::vector<std::int64_t>{}));

    // Cycles and self-references written by hand end the walk; ids at the
    // extremes are plain ids.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    const std::int64_t small = std::numeric_limits<std::int64_t>::min();
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET blocked_by = " + std::to_string(c) +
                                      " WHERE id = " + std::to_string(a)));
    ASSERT_TRUE(exec_job(*store_,
                         "INSERT INTO pending_op (id, account_id, kind, payload_json, created_at, "
                         "blocked_by) VALUES (" + std::to_string(big) + ", 1, 7, 'x', 0, " +
                             std::to_string(big) + "), (" + std::to_string(small) +
                             ", 1, 7, 'x', 0, " + std::to_string(big) + ")"));
    EXPECT_EQ(*dependents({b}), (std::vector<std::int64_t>{b, c, a}));
    EXPECT_EQ(*dependents({big}), (std::vector<std::int64_t>{big, small}));
}

TEST_F(ActionQueueTest, ForeignDependantsAndGroupWithdrawal) {
    const std::int64_t create = queue(wire_op::CreateMailbox{7}, 1);
    const std::int64_t move = queue(wire_op::Move{1, 7, {3}}, 1, create);
    auto foreign = [&](std::int64_t op, std::int64_t group) {
        auto r = bare<bool>([&](WriteCtx& ctx) { return actions::has_foreign_dependent(ctx.conn, op, group); });
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(false);
    };
    auto blocks = [&](std::vector<std::pair<std::int64_t, std::string>> ops, std::int64_t group) {
        return bare<bool>([&](WriteCtx& ctx) { return actions::group_blocks_foreign_ops(ctx.conn, ops, group); });
    };
    const auto payload = [](const WireOp& op) { return actions::encode_op_payload(op); };
    const std::vector<std::pair<std::int64_t, std::string>> group1 = {
        {create, payload(wire_op::CreateMailbox{7})}, {move, payload(wire_op::Move{1, 7, {3}})}};

    EXPECT_FALSE(foreign(create, 1));
    EXPECT_EQ(*blocks(group1, 1), false);

    // Foreign Flags actions do not block; a NULL group counts as foreign.
    queue(flags({3}), 2, move);
    EXPECT_TRUE(foreign(move, 1));
    EXPECT_EQ(*blocks(group1, 1), false);
    const std::int64_t ungrouped = queue(wire_op::Expunge{7, {3}, {}}, std::nullopt, move);
    EXPECT_TRUE(foreign(move, 1));
    EXPECT_EQ(*blocks(group1, 1), true);
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM pending_op WHERE id = " + std::to_string(ungrouped)));

    // Only the CreateMailbox blocks something foreign: it is not asked about.
    queue(wire_op::Move{7, 1, {3}}, 3, create);
    EXPECT_TRUE(foreign(create, 1));
    EXPECT_EQ(*blocks(group1, 1), false);
    EXPECT_EQ(*blocks({group1[0]}, 1), false);

    // A damaged payload is an "op payload: " error.
    for (const std::string bad : {"not json", "{\"op\":\"Shuffle\",\"mailbox\":1}",
                                  "{\"op\":\"Move\",\"from\":1}", "{\"op\":\"Flags\"} x"}) {
        auto r = blocks({{move, bad}}, 1);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().code(), ErrorCode::Internal);
        EXPECT_EQ(r.error().message().rfind("op payload: ", 0), 0u) << r.error().message();
    }
}

TEST_F(ActionQueueTest, HugePayloadsDecode) {
    // A record of 1,000,000 message ids written straight into the table is
    // read back whole by the withdrawal check and the loader.
    std::string text = "{\"op\":\"Flags\",\"mailbox\":1,\"messages\":[";
    for (int i = 0; i < 1'000'000; ++i) text += (i ? "," : "") + std::to_string(i);
    text += "],\"add\":1,\"remove\":0}";
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO pending_op (id, account_id, kind, payload_json, "
                                  "created_at) VALUES (70, 1, 1, '" + text + "', 0)"));
    auto r = bare<bool>([&](WriteCtx& ctx) -> Expected<bool> {
        std::vector<std::pair<std::int64_t, std::string>> ops = {{70, text}};
        auto row = actions::load_pending_op(ctx.conn, 70);
        if (!row || !*row || (*row)->payload_json.size() != text.size())
            return fail(CoreError::internal("load"));
        auto op = actions::decode_op_payload((*row)->payload_json);
        if (!op || op_message_ids(*op).size() != 1'000'000) return fail(CoreError::internal("decode"));
        return actions::group_blocks_foreign_ops(ctx.conn, ops, 1);
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(*r);
}

// Random sequences of queueing, rewriting and removing actions of every kind
// with random blockers and messages. After every step the links equal the
// record's messages, the writer's map equals the one recomputed from
// `pending_flag`, and the walk equals an independently computed closure. A
// failing job leaves rows and map as they were.
TEST_F(ActionQueueTest, RandomSequencesKeepTheInvariants) {
    std::mt19937_64 rng(20261218);
    auto pick = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
    };
    auto ids = [&](int max) {
        std::vector<std::int64_t> v(static_cast<std::size_t>(pick(0, max)));
        for (auto& x : v) x = pick(1, 40);
        return v;
    };
    auto random_op = [&]() -> WireOp {
        switch (pick(0, 8)) {
            case 0: return wire_op::Flags{kInbox, ids(6), static_cast<std::uint32_t>(pick(1, 255)),
                                          static_cast<std::uint32_t>(pick(0, 255))};
            case 1: return wire_op::Move{kInbox, kTrash, ids(6)};
            case 2: return wire_op::Labels{8, ids(6), ids(2), ids(2)};
            case 3: {
                auto m = ids(4);
                return wire_op::Expunge{kInbox, m, pick(0, 1) ? ids(4) : std::vector<std::int64_t>(m.size(), pick(1, 40))};
            }
            case 4: return wire_op::Append{kTrash, pick(1, 40),
                                           pick(0, 1) ? std::optional<std::pair<std::int64_t, std::int64_t>>(
                                                            std::pair<std::int64_t, std::int64_t>{kInbox, pick(1, 40)})
                                                      : std::nullopt};
            case 5: return wire_op::FetchBody{pick(1, 40), ids(3)};
            case 6: return wire_op::CreateMailbox{pick(1, 12)};
            case 7: return wire_op::RenameMailbox{pick(1, 12), "a\"b", "c\\d"};
            default: return wire_op::DeleteMailbox{pick(1, 12), "x/y"};
        }
    };

    struct Snapshot {
        std::map<std::int64_t, std::pair<std::string, std::optional<std::int64_t>>> ops;
        std::set<std::pair<std::int64_t, std::int64_t>> links;
        std::multiset<std::tuple<std::int64_t, std::int64_t, std::int64_t>> flags;
        Masks masks;
        bool operator==(const Snapshot&) const = default;
    };
    auto snapshot = [&]() {
        auto s = bare<Snapshot>([&](WriteCtx& ctx) -> Expected<Snapshot> {
            Snapshot out;
            auto a = ctx.conn.prepare("SELECT id, payload_json, blocked_by FROM pending_op");
            while (*a->step()) {
                out.ops[a->int64(0)] = {a->text(1), a->is_null(2) ? std::nullopt
                                                                  : std::optional<std::int64_t>(a->int64(2))};
            }
            auto b = ctx.conn.prepare("SELECT op_id, message_id FROM pending_op_message");
            while (*b->step()) out.links.insert({b->int64(0), b->int64(1)});
            auto c = ctx.conn.prepare("SELECT op_id, message_id, mask FROM pending_flag");
            while (*c->step()) out.flags.insert({c->int64(0), c->int64(1), c->int64(2)});
            out.masks = Masks(ctx.caches.pending_flags.begin(), ctx.caches.pending_flags.end());
            return out;
        });
        EXPECT_TRUE(s) << s.error().message();
        return s ? *s : Snapshot{};
    };
    auto check = [&](const Snapshot& s, int step) {
        std::set<std::pair<std::int64_t, std::int64_t>> want;
        for (const auto& [id, row] : s.ops) {
            auto op = actions::decode_op_payload(row.first);
            ASSERT_TRUE(op) << step;
            for (std::int64_t m : op_message_ids(*op)) want.insert({id, m});
        }
        ASSERT_EQ(s.links, want) << "links, step " << step;
        Masks masks;
        for (const auto& [op, m, mask] : s.flags) masks[m] |= static_cast<std::uint32_t>(mask);
        std::erase_if(masks, [](const auto& e) { return e.second == 0; });
        ASSERT_EQ(s.masks, masks) << "masks, step " << step;
        // Reachability closure from a random seed set, computed here.
        std::vector<std::int64_t> seeds;
        for (const auto& [id, row] : s.ops) {
            if (pick(0, 3) == 0) seeds.push_back(id);
        }
        if (pick(0, 4) == 0) seeds.push_back(9'999'999);
        std::set<std::int64_t> closure(seeds.begin(), seeds.end());
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [id, row] : s.ops) {
                if (row.second && closure.count(*row.second) && closure.insert(id).second) grew = true;
            }
        }
        auto walk = dependents(seeds);
        ASSERT_TRUE(walk) << walk.error().message();
        ASSERT_EQ(std::set<std::int64_t>(walk->begin(), walk->end()), closure) << "walk, step " << step;
        ASSERT_EQ(walk->size(), closure.size()) << "walk repeats an id, step " << step;
        std::vector<std::int64_t> distinct;
        for (std::int64_t id : seeds) {
            if (std::find(distinct.begin(), distinct.end(), id) == distinct.end()) distinct.push_back(id);
        }
        ASSERT_TRUE(std::equal(distinct.begin(), distinct.end(), walk->begin())) << "seeds first, step " << step;
    };

    std::vector<std::int64_t> live;
    for (int step = 0; step < 400; ++step) {
        const Snapshot before = snapshot();
        const int what = static_cast<int>(pick(0, 9));
        const bool fail_job = pick(0, 9) == 0;
        auto r = bare_void([&](WriteCtx& ctx) -> Expected<void> {
            if (what <= 4 || live.empty()) {
                std::optional<std::int64_t> blocked;
                const auto b = pick(0, 3);
                if (b == 1 && !live.empty()) blocked = live[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(live.size()) - 1))];
                if (b == 2) blocked = pick(-5, 500);
                const WireOp op = random_op();
                auto id = actions::create_pending_op(ctx, pick(0, 1) ? std::optional<std::int64_t>(pick(1, 5)) : std::nullopt,
                                                     1, op, 0, blocked);
                if (!id) return fail(std::move(id.error()));
                if (const auto* f = std::get_if<wire_op::Flags>(&op)) {
                    write_flag_rows(ctx, *id, f->messages, static_cast<std::int64_t>(f->add | f->remove));
                }
                if (!fail_job) live.push_back(*id);
            } else if (what <= 6) {
                const std::int64_t id = live[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(live.size()) - 1))];
                if (auto w = rewrite_op_payload(ctx.conn, id, random_op()); !w) return w;
            } else if (what <= 8) {
                const auto at = static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(live.size()) - 1));
                if (auto d = actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, live[at]); !d) return d;
                if (!fail_job) live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                // A cycle or self-reference written by hand.
                const std::int64_t x = live[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(live.size()) - 1))];
                const std::int64_t y = live[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(live.size()) - 1))];
                if (auto e = ctx.conn.exec("UPDATE pending_op SET blocked_by = " + std::to_string(y) +
                                           " WHERE id = " + std::to_string(x));
                    !e)
                    return e;
            }
            if (fail_job) return fail(ErrorCode::Internal, "failed on purpose");
            return {};
        });
        ASSERT_EQ(r.has_value(), !fail_job) << step;
        const Snapshot after = snapshot();
        if (fail_job) {
            ASSERT_EQ(after, before) << "failed job left traces, step " << step;
        }
        check(after, step);
    }
}

}  // namespace
}  // namespace fm::store
