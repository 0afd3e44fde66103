// The mail source's sidebar for an account that the sync engine has synced
// from a real Dovecot server.
#include "ffi/core.h"  // the core's and the store's headers before Qt's
#include "imap/tests/live_support.h"
#include "store/accounts.h"
#include "store/views/account_reads.h"
#include "support/dovecot.h"
#include "sync/accounts.h"
#include "sync/lifecycle.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QObject>

#include "corehost/CoreConversions.h"
#include "corehost/CoreMailSource.h"
#include "support/temp_dir.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

using fm::testing::Dovecot;

class DovecotPassword : public ffi::CredentialProvider {
  public:
    ffi::HostCancelToken access_token(std::int64_t, ffi::Completion<ffi::Token> done) override {
        done(ffi::Token{"", 0});
        return {};
    }
    ffi::HostCancelToken oauth_token(std::int64_t, bool, ffi::Completion<ffi::Token> done) override {
        done(ffi::Token{"", 0});
        return {};
    }
    ffi::HostCancelToken password(std::int64_t, ffi::Completion<ffi::Secret> done) override {
        done(ffi::Secret{std::string(Dovecot::kPassword)});
        return {};
    }
};

template <typename T>
T wait(store::ReplyReceiver<T> rx) {
    auto r = store::wait_reply_blocking(std::move(rx));
    if (!r) throw std::runtime_error("store job: " + r.error().message());
    return std::move(*r);
}

TEST(MailSourceDovecotTest, SidebarOfASyncedAccount) {
    Dovecot dovecot;
    fm::testing::TempDir dir;
    ffi::CoreConfig config;
    config.data_dir = dir.path().string();
    config.data_items.push_back(imap::testing::der_of(dovecot.cert_pem()));
    auto opened = ffi::Core::open(config, std::make_shared<DovecotPassword>());
    ASSERT_TRUE(opened) << opened.error().detail;
    auto core = *opened;
    const store::Store& store = *core->store();
    store::AccountRecord record;
    record.address = std::string(Dovecot::kUser);
    const auto id = wait(store::upsert_account(store, record));
    store::AccountServers servers;
    servers.imap_host = "localhost";
    servers.imap_port = dovecot.imaps_port();
    servers.imap_security = store::kSecurityTls;
    servers.smtp_host = "localhost";
    servers.smtp_port = 465;
    servers.username = std::string(Dovecot::kUser);
    wait(store::set_account_servers(store, id, servers));

    auto made = CoreMailSource::create(core);
    ASSERT_TRUE(made);
    auto source = *made;
    auto& registry = core->sync_engine()->registry();
    const auto idle = [&] {
        auto map = registry.sync_states.borrow();
        auto it = map->find(id);
        return it != map->end() && std::holds_alternative<sync::SyncState::Idle>(it->second.state);
    };
    core->start_workers();
    ASSERT_TRUE(fm::testing::spin_until(idle, 30000)) << dovecot.log_tail();

    std::optional<CoreAnswer<SidebarModel>> answer;
    QObject context;
    source->sidebar(&context, [&](CoreAnswer<SidebarModel> a) { answer = std::move(a); });
    ASSERT_TRUE(fm::testing::spin_until([&] { return answer.has_value(); }, 10000));
    ASSERT_TRUE(*answer) << answer->error().detail;
    const SidebarModel& model = **answer;
    ASSERT_FALSE(model.accounts.empty());
    EXPECT_TRUE(std::ranges::any_of(model.accounts, [&](const Account& a) { return a.id == id; }));
    ASSERT_TRUE(model.mailboxes.contains(id));
    const auto& roots = model.mailboxes.at(id);
    ASSERT_GE(roots.size(), 1u);
    EXPECT_EQ(roots.front().role, MailboxRole::inbox);
    // Siblings in the sidebar's order at every level.
    const QCollator collator = folderPathCollator();
    std::function<void(const std::vector<Mailbox>&)> ordered = [&](const std::vector<Mailbox>& list) {
        for (std::size_t i = 1; i < list.size(); ++i) {
            EXPECT_FALSE(mailboxPrecedes(list[i], list[i - 1], collator))
                << list[i].path.toStdString() << " before " << list[i - 1].path.toStdString();
        }
        for (const auto& m : list) ordered(m.children);
    };
    ordered(roots);
    ASSERT_TRUE(core->shutdown());
}

}  // namespace
}  // namespace fm::ui
