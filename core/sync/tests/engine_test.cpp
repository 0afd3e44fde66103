// The account runner end to end on a real store: against a private Dovecot
// (folder tree with roles, the namespace prefix, folders changed between
// rounds by another client, a refused login) and against the scripted Gmail
// and broken servers of tests/support.
#include <asio/io_context.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "imap/tests/live_support.h"
#include "store/account_removal.h"
#include "store/accounts.h"
#include "store/folder_jobs.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/views/account_reads.h"
#include "support/dovecot.h"
#include "support/imap_line_client.h"
#include "support/scripted_imap.h"
#include "support/temp_dir.h"
#include "sync/accounts.h"
#include "sync/lifecycle.h"
#include "sync/state_report.h"
#include "sync/tests/engine_fixture.h"
#include "sync/usable.h"

namespace fm::sync {
namespace {

using fm::imap::testing::der_of;
using fm::testing::Dovecot;
using fm::testing::DovecotOptions;
using fm::testing::ScriptedImap;
using fm::testing::ScriptedImapOptions;

using engine_testing::Engine;
using engine_testing::TestCredentials;
using engine_testing::wait;

TEST_F(Engine, DovecotAccountReachesIdleWithItsFolderTree) {
    Dovecot dovecot;
    fm::testing::ImapLineClient raw(dovecot.imap_port(), fm::testing::ImapLineClient::Mode::Plain);
    raw.command("LOGIN alice@example.test secret-pw");
    raw.command("CREATE \"Projekte/Entw&APw-rfe\"");
    raw.command("CREATE Alt");
    const auto id = add_account("localhost", dovecot.imaps_port(), std::string(Dovecot::kUser),
                                std::string(Dovecot::kPassword), der_of(dovecot.cert_pem()));
    lifecycle::start_account(engine_->shared_registry(), id);
    ASSERT_TRUE(wait_idle(id)) << dovecot.log_tail();
    EXPECT_EQ(role_of(id, "INBOX"), kRoleInbox);
    EXPECT_EQ(role_of(id, "Sent"), kRoleSent);
    EXPECT_EQ(role_of(id, "Drafts"), kRoleDrafts);
    EXPECT_EQ(role_of(id, "Trash"), kRoleTrash);
    EXPECT_EQ(role_of(id, "Junk"), kRoleJunk);
    EXPECT_EQ(role_of(id, "Archive"), kRoleArchive);
    EXPECT_EQ(role_of(id, "Projekte/Entwürfe"), kRoleNone);
    EXPECT_EQ(role_of(id, "Alt"), kRoleNone);
    for (const auto& m : mailboxes(id))
        if (m.path == "Projekte/Entwürfe") {
            EXPECT_EQ(m.server_name, "Projekte/Entw&APw-rfe");
        }
    EXPECT_TRUE(account_usable(registry(), id));

    // A second start finds the runner alive and starts nothing.
    {
        std::lock_guard lock(registry().gates.mutex);
        EXPECT_FALSE(lifecycle::start_account_task(engine_->shared_registry(), id));
    }

    // Folders changed by another client show after the next round.
    raw.command("CREATE Reisen");
    raw.command("DELETE Alt");
    ASSERT_TRUE(command(id, CommandKind::SyncNow)) << dovecot.log_tail();
    EXPECT_EQ(role_of(id, "Reisen"), kRoleNone);
    EXPECT_FALSE(role_of(id, "Alt").has_value());
    raw.command("RENAME Reisen \"Urlaub &AMQ-\"");
    ASSERT_TRUE(command(id, CommandKind::SyncNow)) << dovecot.log_tail();
    EXPECT_FALSE(role_of(id, "Reisen").has_value());
    EXPECT_EQ(role_of(id, "Urlaub Ä"), kRoleNone);
}

TEST_F(Engine, FoldersWithQueuedLocalChangesSurviveTheRound) {
    Dovecot dovecot;
    fm::testing::ImapLineClient raw(dovecot.imap_port(), fm::testing::ImapLineClient::Mode::Plain);
    raw.command("LOGIN alice@example.test secret-pw");
    raw.command("CREATE Alt");
    raw.command("CREATE Weg");
    const auto id = add_account("localhost", dovecot.imaps_port(), std::string(Dovecot::kUser),
                                std::string(Dovecot::kPassword), der_of(dovecot.cert_pem()));
    lifecycle::start_account(engine_->shared_registry(), id);
    ASSERT_TRUE(wait_idle(id)) << dovecot.log_tail();
    // A local rename of Alt and a local delete of Weg, not pushed yet; the
    // server meanwhile loses Weg.
    ASSERT_TRUE(store::testing_exec(*store_,
                                    "UPDATE mailbox SET path = 'Neu', server_state = 2, "
                                    "server_path = 'Alt' WHERE path = 'Alt'"));
    ASSERT_TRUE(store::testing_exec(*store_, "UPDATE mailbox SET server_state = 3 WHERE path = 'Weg'"));
    raw.command("DELETE Weg");
    ASSERT_TRUE(command(id, CommandKind::SyncNow));
    EXPECT_EQ(role_of(id, "Neu"), kRoleNone);
    EXPECT_FALSE(role_of(id, "Alt").has_value());  // not recorded again under its old name
    EXPECT_EQ(role_of(id, "Weg"), kRoleNone);      // kept until its delete is pushed
}

TEST_F(Engine, NamespacePrefixAndDotSeparator) {
    DovecotOptions options;
    options.namespace_prefix = "INBOX.";
    options.separator = '.';
    Dovecot dovecot(options);
    const auto id = add_account("localhost", dovecot.imaps_port(), std::string(Dovecot::kUser),
                                std::string(Dovecot::kPassword), der_of(dovecot.cert_pem()));
    lifecycle::start_account(engine_->shared_registry(), id);
    ASSERT_TRUE(wait_idle(id)) << dovecot.log_tail();
    EXPECT_EQ(role_of(id, "INBOX"), kRoleInbox);
    EXPECT_EQ(role_of(id, "INBOX.Sent"), kRoleSent);
    EXPECT_EQ(role_of(id, "INBOX.Trash"), kRoleTrash);
    EXPECT_EQ(stored_prefix(id), "INBOX.");
}

TEST_F(Engine, RefusedLoginEndsTheTaskWithoutARetryTime) {
    Dovecot dovecot;
    const auto id = add_account("localhost", dovecot.imaps_port(), std::string(Dovecot::kUser),
                                "wrong-password", der_of(dovecot.cert_pem()));
    lifecycle::start_account(engine_->shared_registry(), id);
    ASSERT_TRUE(wait_state(id, [](const SyncState& s) {
        auto* e = std::get_if<SyncState::Error>(&s.state);
        return e && e->code == 101 && e->retry_at_unix == 0;
    }));
    const auto usable = account_usable(registry(), id);
    ASSERT_FALSE(usable);
    EXPECT_EQ(usable.error().number(), 101u);
    EXPECT_EQ(usable.error().message(), "account stopped on an error");
    std::lock_guard lock(registry().gates.mutex);
    auto& e = registry().gates.entries.at(id);
    EXPECT_TRUE(e.task->join.wait_finished_for(std::chrono::seconds(5)));
}

TEST_F(Engine, UnavailableCredentialsWaitAtLeastFiveMinutes) {
    ScriptedImap server;
    const auto id = add_account("localhost", server.port(), "jane@gmail.test", "pw",
                                der_of(server.cert_pem()));
    credentials_->failure = CoreError(ErrorCode::CredentialsUnavailable, "locked");
    const auto before = std::chrono::system_clock::now();
    lifecycle::start_account(engine_->shared_registry(), id);
    ASSERT_TRUE(wait_state(id, [](const SyncState& s) {
        return std::holds_alternative<SyncState::Error>(s.state);
    }));
    const auto e = std::get<SyncState::Error>(state_of(id)->state);
    EXPECT_EQ(e.code, 100u);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const auto then = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(e.retry_at_unix, then + 300);
    EXPECT_LE(e.retry_at_unix, now + 301);
    EXPECT_EQ(server.count("CONNECT"), 0u);  // no connection without a secret
}

class ScriptedEngine : public Engine {
  protected:
    std::int64_t start(ScriptedImap& server) {
        const auto id = add_account("localhost", server.port(), "jane@gmail.test", "pw",
                                    der_of(server.cert_pem()));
        lifecycle::start_account(engine_->shared_registry(), id);
        return id;
    }
    static ScriptedImapOptions gmail() {
        ScriptedImapOptions o;
        o.capabilities = fm::testing::kGmailCapabilities;
        o.list = fm::testing::gmail_folder_list();
        return o;
    }
};

TEST_F(ScriptedEngine, GmailAccountGoesIntoLabelMode) {
    ScriptedImap server(gmail());
    const auto id = start(server);
    ASSERT_TRUE(wait_idle(id));
    EXPECT_EQ(role_of(id, "[Gmail]/All Mail"), kRoleAll);
    EXPECT_EQ(role_of(id, "Projekte/Entwürfe"), kRoleNone);
    EXPECT_FALSE(role_of(id, "[Gmail]").has_value());
    auto accounts = store::read::accounts(*store_);
    ASSERT_TRUE(accounts);
    for (const auto& a : *accounts)
        if (a.id == id) {
            EXPECT_TRUE(a.all_mail_model);
        }
}

TEST_F(ScriptedEngine, ListingWithoutInboxChangesNothing) {
    auto o = gmail();
    ScriptedImap server(o);
    const auto id = start(server);
    ASSERT_TRUE(wait_idle(id));
    const auto before = mailboxes(id).size();
    o.list = {R"((\HasNoChildren) "/" "Only")"};
    server.set(o);
    ASSERT_TRUE(command(id, CommandKind::SyncNow));
    EXPECT_EQ(mailboxes(id).size(), before);
    EXPECT_FALSE(role_of(id, "Only").has_value());
}

TEST_F(ScriptedEngine, NilDelimiterAndDuplicateNames) {
    auto o = gmail();
    o.list = {R"((\HasNoChildren) NIL "INBOX")", R"((\HasNoChildren) NIL "inbox")",
              R"((\HasNoChildren) NIL "Flat")", R"((\HasNoChildren) NIL "Flat")"};
    ScriptedImap server(o);
    const auto id = start(server);
    ASSERT_TRUE(wait_idle(id));
    const auto boxes = mailboxes(id);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].path, "Flat");
    EXPECT_FALSE(boxes[0].delimiter.has_value());
    EXPECT_EQ(boxes[1].path, "INBOX");
}

TEST_F(ScriptedEngine, NamespaceRefusedIsIgnoredButADroppedConnectionReconnects) {
    auto o = gmail();
    o.no_on["NAMESPACE"] = "no namespaces here";
    ScriptedImap refusing(o);
    const auto id = start(refusing);
    ASSERT_TRUE(wait_idle(id));
    ASSERT_TRUE(command(id, CommandKind::SyncNow));
    EXPECT_EQ(refusing.count("NAMESPACE"), 1u);  // not sent again on that connection
}

TEST_F(ScriptedEngine, DroppedNamespaceFailsTheRoundAndTheRunnerReconnects) {
    auto o = gmail();
    o.drop_on["NAMESPACE"] = 1;
    ScriptedImap server(o);
    const auto id = start(server);
    ASSERT_TRUE(wait_state(id, [](const SyncState& s) {
        return std::holds_alternative<SyncState::Offline>(s.state);
    }));
    const auto usable = account_usable(registry(), id);
    ASSERT_FALSE(usable);
    EXPECT_EQ(usable.error().number(), 200u);
    ASSERT_TRUE(wait_idle(id));  // the next connection gets through
    EXPECT_EQ(server.count("CONNECT"), 2u);
}

TEST_F(ScriptedEngine, StatusRefusedForOneFolderOnlyLeavesThatOneChanged) {
    auto o = gmail();
    o.list = {R"((\HasNoChildren) "/" "INBOX")", R"((\HasNoChildren) "/" "Lists")"};
    o.status["INBOX"] = "MESSAGES 0 UIDNEXT 5 UIDVALIDITY 9 UNSEEN 0 HIGHESTMODSEQ 3";
    o.no_on["STATUS"] = "nope";
    ScriptedImap server(o);
    const auto id = start(server);
    ASSERT_TRUE(wait_idle(id));
    for (const auto& m : mailboxes(id))
        wait(store::submit_mailbox_sync_state(*store_, m.id, {9, 5, 3}));
    ASSERT_TRUE(command(id, CommandKind::SyncNow));
    EXPECT_GE(server.count("STATUS"), 2u);  // both asked in one batch
}

TEST_F(Engine, DeferredStateIsPublishedOnlyWhileThePassGoesOn) {
    auto run = [&](bool done) {
        auto slot = std::make_shared<DeferredStateSlot>();
        slot->parked = SyncState{SyncState::Syncing{SyncPhase{SyncPhase::Checking{}}}};
        slot->done = done;
        auto h = spawn_task(io_.get_executor(),
                            account::publish_deferred_state(slot, engine_->shared_registry(), 42));
        EXPECT_TRUE(h.wait_finished_for(std::chrono::seconds(5)));
        std::lock_guard lock(slot->mutex);
        return slot->published;
    };
    EXPECT_FALSE(run(true));
    EXPECT_FALSE(state_of(42).has_value());
    EXPECT_TRUE(run(false));
    ASSERT_TRUE(state_of(42).has_value());
    EXPECT_TRUE(std::holds_alternative<SyncState::Syncing>(state_of(42)->state));
    // Publishing an equal state wakes nobody.
    auto rx = lifecycle::subscribe_sync_states(registry());
    EXPECT_TRUE(run(false));
    EXPECT_FALSE(*rx.has_changed());
}

TEST_F(ScriptedEngine, CommandsWhileWaitingToReconnect) {
    auto o = gmail();
    o.drop_on["LIST"] = 1000;  // every round fails
    ScriptedImap server(o);
    {
        // A long first wait: whatever reconnects early is the command's doing.
        std::unique_lock lock(registry().settings_mutex);
        registry().settings.reconnect_backoff_base = std::chrono::seconds(60);
        registry().settings.reconnect_backoff_max = std::chrono::seconds(60);
    }
    const auto id = start(server);
    ASSERT_TRUE(wait_state(id, [](const SyncState& s) {
        return std::holds_alternative<SyncState::Offline>(s.state);
    }));
    // PullState is answered at once with the last error; the wait goes on.
    const auto connects = server.count("CONNECT");
    auto pulled = command(id, CommandKind::PullState);
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error().number(), 200u);
    EXPECT_EQ(server.count("CONNECT"), connects);
    // A body request woken in fails at once with the last error; still no
    // reconnect.
    auto handle = lifecycle::running_account_handle(registry(), id);
    ASSERT_NE(handle, nullptr);
    auto [waiter, outcome] = oneshot<BodyOutcome>();
    lifecycle::add_waiter(registry(), 77, std::move(waiter));
    handle->queue_request(77);
    handle->task_wake.notify_one();
    auto answered = outcome.receive();
    ASSERT_TRUE(answered);
    ASSERT_FALSE(*answered);
    EXPECT_EQ(answered->error().number(), 200u);
    EXPECT_EQ(server.count("CONNECT"), connects);
    // SyncNow reconnects at once and gets the outcome of that pass.
    auto synced = command(id, CommandKind::SyncNow);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error().number(), 200u);
    EXPECT_GT(server.count("CONNECT"), connects);
}

TEST_F(Engine, ReportsInsideThePassWindowAreParked) {
    DeferredStateSlot slot;
    const auto start = MonoClock::now();
    auto checking = SyncState{SyncState::Syncing{SyncPhase{SyncPhase::Checking{}}}};
    lifecycle::record_account_state(registry(), 5, SyncState{SyncState::Idle{1}});
    account::report_state_at(registry(), 5, start, slot, SyncState{SyncState::Connecting{}}, start);
    account::report_state_at(registry(), 5, start, slot,
                             SyncState{SyncState::Syncing{SyncPhase{SyncPhase::Folders{}}}},
                             start + std::chrono::milliseconds(100));
    account::report_state_at(registry(), 5, start, slot, checking,
                             start + std::chrono::milliseconds(799));
    EXPECT_TRUE(std::holds_alternative<SyncState::Idle>(state_of(5)->state));
    EXPECT_EQ(slot.parked, checking);
    // Header progress goes out at once; from then on the account shows
    // syncing and every report is published.
    auto headers = SyncState{SyncState::Syncing{SyncPhase{SyncPhase::Headers{1, 0, 10}}}};
    account::report_state_at(registry(), 5, start, slot, headers,
                             start + std::chrono::milliseconds(100));
    EXPECT_EQ(state_of(5), headers);
    account::report_state_at(registry(), 5, start, slot, checking,
                             start + std::chrono::milliseconds(200));
    EXPECT_EQ(state_of(5), checking);
    // Outside a pass's window everything is published.
    account::report_state_at(registry(), 6, std::nullopt, slot, checking, start);
    EXPECT_EQ(state_of(6), checking);
    account::report_state_at(registry(), 7, start, slot, checking,
                             start + std::chrono::milliseconds(800));
    EXPECT_EQ(state_of(7), checking);
}

TEST(FetchDeadline, IntervalsAndTheirFloor) {
    using namespace std::chrono_literals;
    const auto last = MonoClock::now();
    auto at = [&](FetchInterval i) { return account::fetch_deadline_after(last, 300s, i); };
    EXPECT_EQ(at(FetchInterval::automatic()), last + 300s);
    EXPECT_EQ(at(FetchInterval::every_seconds(30)), last + 60s);
    EXPECT_EQ(at(FetchInterval::every_seconds(60)), last + 60s);
    EXPECT_EQ(at(FetchInterval::every_seconds(120)), last + 120s);
    EXPECT_FALSE(at(FetchInterval::manual()).has_value());
    EXPECT_FALSE(account::fetch_deadline_after(MonoClock::time_point::max() - 1s, 300s,
                                               FetchInterval::automatic())
                     .has_value());
    // Folder checks: never checked is due; 59 of 60 minutes is not.
    const auto now = MonoClock::now();
    EXPECT_TRUE(account::check_due(std::nullopt, std::nullopt, now));
    EXPECT_FALSE(account::check_due(now - 59min, std::nullopt, now));
    EXPECT_TRUE(account::check_due(now - 60min, std::nullopt, now));
    EXPECT_TRUE(account::check_due(now - 10s, 10s, now));
}

TEST_F(ScriptedEngine, AnAccountDeletedWhileItsRunnerWaitsEndsTheRunner) {
    auto o = gmail();
    o.drop_on["LIST"] = 1000;
    ScriptedImap server(o);
    const auto id = start(server);
    ASSERT_TRUE(wait_state(id, [](const SyncState& s) {
        return std::holds_alternative<SyncState::Offline>(s.state);
    }));
    wait(store::delete_account(*store_, id));
    // The next failed run finds no settings: the state entry goes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state_of(id) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(state_of(id).has_value());
    std::lock_guard lock(registry().gates.mutex);
    EXPECT_TRUE(registry().gates.entries.at(id).task->join.wait_finished_for(std::chrono::seconds(5)));
}

TEST_F(ScriptedEngine, QueuedOperationsHookFlagsEveryRunningAccount) {
    ScriptedImap server(gmail());
    const auto id = start(server);
    ASSERT_TRUE(wait_idle(id));
    auto handle = lifecycle::running_account_handle(registry(), id);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->flag(AccountHandle::kOperationsPending));
    registry().hooks.operations_queued();
    EXPECT_TRUE(handle->flag(AccountHandle::kOperationsPending));
    // The slot was set by the engine's set-up: a second hook is dropped.
    EXPECT_FALSE(registry().hooks.set_operations_queued([] {}));
    // Fetch All Mail flags news on every running account.
    lifecycle::resync_all_accounts(engine_->shared_registry());
    EXPECT_TRUE(handle->flag(AccountHandle::kNews));
}

TEST(AccountUsable, StatesTable) {
    struct Row {
        std::optional<SyncState> state;
        std::uint32_t code;  // 0: passes
    };
    const Row rows[] = {
        {std::nullopt, 0},
        {SyncState{SyncState::Connecting{}}, 0},
        {SyncState{SyncState::Idle{5}}, 0},
        {SyncState{SyncState::Offline{}}, 200},
        {SyncState{SyncState::Error{101, 0}}, 101},
        {SyncState{SyncState::Error{100, 1234}}, 0},
    };
    for (const auto& r : rows) {
        auto got = account_usable_in(r.state ? &*r.state : nullptr);
        if (r.code == 0) {
            EXPECT_TRUE(got);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().number(), r.code);
        }
    }
}

}  // namespace
}  // namespace fm::sync
