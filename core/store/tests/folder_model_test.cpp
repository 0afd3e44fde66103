// Folder lookups of the message actions on a real store: role names, the
// label model and its all-mail folder per job, queued folder creations, and
// writing a folder's role with what follows from it.
#include <gtest/gtest.h>

#include "store/actions/queue.h"
#include "store/folder_roles.h"
#include "store/protection_file.h"
#include "store/folders/model.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::kAll;
using testing::kArchive;
using testing::kDrafts;
using testing::kFolder;
using testing::exec_job;
using testing::kInbox;
using testing::kSent;
using testing::kTrash;

class FolderModelTest : public testing::ApplyTest {
  protected:
    template <typename T>
    T must(Expected<T> r) {
        EXPECT_TRUE(r) << r.error().message();
        return r ? std::move(*r) : T{};
    }
    std::int64_t queue_raw(std::int64_t account, std::int64_t kind, const std::string& payload,
                           std::int64_t state = 0) {
        EXPECT_TRUE(exec_job(*store_, "INSERT INTO pending_op (account_id, kind, payload_json, "
                                      "created_at, state) VALUES (" +
                                          std::to_string(account) + ", " + std::to_string(kind) +
                                          ", '" + payload + "', 0, " + std::to_string(state) + ")"));
        return value("SELECT max(id) FROM pending_op");
    }
    std::string role_of(std::int64_t mailbox) {
        auto r = read::acquire_reader(*store_);
        auto st = (*r)->prepare("SELECT coalesce(role, 'NULL') FROM mailbox WHERE id = " +
                                std::to_string(mailbox));
        return *st->step() ? st->text(0) : "missing";
    }
};

TEST(RoleNames, ExactAndCaseSensitive) {
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"inbox", 0},   {"sent", 1}, {"drafts", 2}, {"trash", 3},   {"junk", 4},
        {"archive", 5}, {"all", 6},  {"flagged", 7}, {"Inbox", 255}, {"", 255},
        {"Trash", 255}, {" inbox", 255}, {"outbox", 255}};
    for (const auto& [text, code] : cases) EXPECT_EQ(role_from_name(text), code) << text;
    EXPECT_EQ(role_column(std::nullopt), 255);
    EXPECT_EQ(role_column("junk"), 4);
}

TEST(ProtectionFields, StrictHexadecimal) {
    auto key = [](std::optional<std::string> text) { return protection_key_id(Protection{std::move(text), std::nullopt}); };
    auto recovery = [](std::optional<std::string> text) {
        return protection_recovery_bytes(Protection{std::nullopt, std::move(text)});
    };
    const std::string lower = "00112233445566778899aabbccddeeff";
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(key(lower));
    EXPECT_EQ(key(lower), key(upper));
    EXPECT_EQ((*key(lower))[10], 0xaa);
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>(lower.substr(1)),
          std::optional<std::string>(lower + "0"), std::optional<std::string>("g" + lower.substr(1)),
          std::optional<std::string>("+a" + lower.substr(2)), std::optional<std::string>(" " + lower.substr(1)),
          std::optional<std::string>("\xc3\xa9" + lower.substr(2))}) {
        EXPECT_EQ(key(bad), std::nullopt) << bad.value_or("<none>");
    }
    EXPECT_EQ(recovery("0aff"), (std::vector<std::uint8_t>{0x0a, 0xff}));
    EXPECT_EQ(recovery("0AfF"), (std::vector<std::uint8_t>{0x0a, 0xff}));
    EXPECT_EQ(recovery(""), std::vector<std::uint8_t>{});
    for (const char* bad : {"0af", "0g", "+a", "\xc3\xa9", "0a ", " 0a"}) EXPECT_EQ(recovery(bad), std::nullopt) << bad;
    EXPECT_EQ(recovery(std::nullopt), std::nullopt);
}

TEST_F(FolderModelTest, LabelModelAndAllMailPerJob) {
    ASSERT_TRUE(exec_job(*store_,
                         "INSERT INTO mailbox (id, account_id, path, role) VALUES "
                         "(40, 2, 'All', 'all');"
                         "UPDATE mailbox SET role = 'all' WHERE id = 12;"
                         "UPDATE account SET folder_model = 1 WHERE id = 2"));
    // Account 1 has an 'all' folder but the folder model: none.
    auto answers = job<std::vector<std::optional<std::int64_t>>>([&](WriteCtx& ctx)
        -> Expected<std::vector<std::optional<std::int64_t>>> {
        std::vector<std::optional<std::int64_t>> out;
        for (std::int64_t account : {1, 2, 99}) {
            auto r = cached_folder_model(ctx, account);
            if (!r) return fail(std::move(r.error()));
            out.push_back(*r);
        }
        return out;
    });
    ASSERT_TRUE(answers) << answers.error().message();
    EXPECT_EQ(*answers, (std::vector<std::optional<std::int64_t>>{std::nullopt, 12, std::nullopt}));
    EXPECT_FALSE(must(job<bool>([](WriteCtx& ctx) { return account_folder_model(ctx.conn, 99); })));
    EXPECT_TRUE(must(job<bool>([](WriteCtx& ctx) { return account_folder_model(ctx.conn, 2); })));

    // The second call for the same account in one job runs no statement.
    auto steps = job<std::uint64_t>([](WriteCtx& ctx) -> Expected<std::uint64_t> {
        bool ok = false;
        (void)testing::vm_steps(ctx, [&]() -> Expected<void> {
            auto r = cached_folder_model(ctx, 2);
            if (!r) return fail(std::move(r.error()));
            return {};
        }, ok);
        if (!ok) return fail(CoreError::internal("first"));
        const auto second = testing::vm_steps(ctx, [&]() -> Expected<void> {
            auto r = cached_folder_model(ctx, 2);
            if (!r || *r != 12) return fail(CoreError::internal("second"));
            return {};
        }, ok);
        if (!ok) return fail(CoreError::internal("second"));
        return second;
    });
    ASSERT_TRUE(steps) << steps.error().message();
    EXPECT_EQ(*steps, 0u);
}

TEST_F(FolderModelTest, LaterJobSeesAnEarlierJobsModelChange) {
    // Three jobs submitted together share one writer batch where they can;
    // the flag of the first must not reach the third.
    auto read_model = [this] {
        return submit_job<std::optional<std::int64_t>>(
            *store_, Durability::normal(), false,
            [](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::optional<std::int64_t>>> {
                auto r = cached_folder_model(ctx, 1);
                if (!r) return std::unexpected(std::move(r.error()));
                return JobStep<std::optional<std::int64_t>>::done(*r);
            });
    };
    for (int round = 0; round < 20; ++round) {
        const bool label = round % 2 == 0;
        auto first = read_model();
        auto change = submit_job<std::monostate>(
            *store_, Durability::normal(), false,
            [label](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
                auto r = ctx.conn.exec(std::string("UPDATE account SET folder_model = ") +
                                       (label ? "1" : "0") + " WHERE id = 1");
                if (!r) return std::unexpected(std::move(r.error()));
                return JobStep<std::monostate>::done({});
            });
        auto third = read_model();
        ASSERT_TRUE(wait_reply_blocking(std::move(first)));
        ASSERT_TRUE(wait_reply_blocking(std::move(change)));
        auto seen = wait_reply_blocking(std::move(third));
        ASSERT_TRUE(seen) << seen.error().message();
        EXPECT_EQ(*seen, label ? std::optional<std::int64_t>(kAll) : std::nullopt) << round;
    }
}

TEST_F(FolderModelTest, QueuedCreationOfAFolder) {
    auto create_op = [&](std::int64_t account, std::int64_t folder) {
        return must(job<std::optional<std::int64_t>>(
            [&](WriteCtx& ctx) { return folders::queued_create_op(ctx.conn, account, folder); }));
    };
    auto started = [&](std::int64_t account, std::int64_t folder) {
        return must(job<bool>([&](WriteCtx& ctx) { return folders::create_started(ctx.conn, account, folder); }));
    };
    // Nothing queued: no action, counted as handed over.
    EXPECT_EQ(create_op(1, kFolder), std::nullopt);
    EXPECT_TRUE(started(1, kFolder));

    // Damaged records and records of another kind than their column are
    // skipped; the oldest matching creation decides.
    queue_raw(1, 7, "not json");
    queue_raw(1, 7, "{\"op\":\"Move\",\"from\":1,\"to\":7,\"messages\":[]}");
    queue_raw(1, 7, "{\"op\":\"CreateMailbox\",\"mailbox\":6}");
    queue_raw(2, 7, "{\"op\":\"CreateMailbox\",\"mailbox\":7}", 1);
    queue_raw(1, 2, "{\"op\":\"CreateMailbox\",\"mailbox\":7}", 1);
    const std::int64_t oldest = queue_raw(1, 7, "{\"op\":\"CreateMailbox\",\"mailbox\":7}");
    const std::int64_t newer = queue_raw(1, 7, "{\"op\":\"CreateMailbox\",\"mailbox\":7}", 1);
    EXPECT_EQ(create_op(1, kFolder), oldest);
    EXPECT_FALSE(started(1, kFolder));
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET state = 1 WHERE id = " + std::to_string(oldest)));
    EXPECT_TRUE(started(1, kFolder));
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM pending_op WHERE id = " + std::to_string(oldest)));
    EXPECT_EQ(create_op(1, kFolder), newer);
    EXPECT_TRUE(started(1, kFolder));
    EXPECT_EQ(create_op(1, kArchive), value("SELECT min(id) + 2 FROM pending_op WHERE account_id = 1 AND kind = 7"));
}

TEST_F(FolderModelTest, SettingARole) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, received, mailbox_count, flags)
  VALUES (1, 1, 1, 1000, 5000, 1, 1);
INSERT INTO thread (id, account_id, subject_key, last_date, message_count)
  VALUES (1, 1, '', 1000, 1);
INSERT INTO message_mailbox (message_id, mailbox_id, date) VALUES (1, 7, 5000);
INSERT INTO thread_mailbox (thread_id, mailbox_id, last_date, message_count, unread_count)
  VALUES (1, 7, 5000, 1, 0);
INSERT INTO address (message_id, role, name, addr) VALUES (1, 1, 'Bea', 'bea@friends.example');
UPDATE mailbox SET total_count = 1 WHERE id = 7;
)sql"));
    // Trash: the role text, the map in step, nothing re-dated.
    auto events = job<std::vector<MailEvent>>([](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        if (auto r = folders::set_mailbox_role(ctx, kFolder, 3); !r) return fail(std::move(r.error()));
        if (actions::mailbox_role(ctx.caches.mailboxes, kFolder) != 3 ||
            !ctx.changed_mailboxes.count(kFolder))
            return fail(CoreError::internal("map"));
        if (actions::role_mailbox(ctx.caches.mailboxes, 1, 3) != kTrash)
            return fail(CoreError::internal("lowest trash"));
        return ctx.mail_events;
    });
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_TRUE(events->empty());
    EXPECT_EQ(role_of(kFolder), "trash");
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 5000);

    // Sent: re-dated to the Date header, the recipient counted.
    events = job<std::vector<MailEvent>>([](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        if (auto r = folders::set_mailbox_role(ctx, kFolder, 1); !r) return fail(std::move(r.error()));
        return ctx.mail_events;
    });
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(role_of(kFolder), "sent");
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 1000);
    EXPECT_EQ(value("SELECT last_date FROM thread_mailbox WHERE mailbox_id = 7"), 1000);
    EXPECT_NE(std::find(events->begin(), events->end(), MailEvent::mailbox_reset(kFolder)), events->end());
    EXPECT_EQ(value("SELECT sent_count FROM contact_stat WHERE addr = 'bea@friends.example'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM correspondent_domain WHERE domain = 'friends.example'"), 1);

    // Sent to drafts: same group, nothing re-dated or counted.
    events = job<std::vector<MailEvent>>([](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        if (auto r = folders::set_mailbox_role(ctx, kFolder, 2); !r) return fail(std::move(r.error()));
        return ctx.mail_events;
    });
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
    EXPECT_EQ(role_of(kFolder), "drafts");
    EXPECT_EQ(value("SELECT sent_count FROM contact_stat WHERE addr = 'bea@friends.example'"), 1);

    // No role (255, or any code above 7): NULL, re-dated by arrival again.
    ASSERT_TRUE(run([](WriteCtx& ctx) { return folders::set_mailbox_role(ctx, kFolder, 200); }));
    EXPECT_EQ(role_of(kFolder), "NULL");
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 5000);
    ASSERT_TRUE(run([](WriteCtx& ctx) { return folders::set_mailbox_role(ctx, kSent, 255); }));
    EXPECT_EQ(role_of(kSent), "NULL");

    // A folder the map does not hold is written all the same.
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO mailbox (id, account_id, path) VALUES (30, 1, 'New')"));
    ASSERT_TRUE(job<bool>([](WriteCtx& ctx) -> Expected<bool> {
        ctx.caches.mailboxes.erase(30);
        if (auto r = folders::set_mailbox_role(ctx, 30, 5); !r) return fail(std::move(r.error()));
        return ctx.changed_mailboxes.count(30) == 0;
    }).value_or(false));
    EXPECT_EQ(role_of(30), "archive");

}


}  // namespace
}  // namespace fm::store
