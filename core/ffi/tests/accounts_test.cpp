// Account operations of the core object against a real store.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>

#include "ffi/accounts.h"
#include "ffi/core.h"
#include "store/account_removal.h"
#include "store/accounts.h"
#include "store/views/account_reads.h"
#include "support/temp_dir.h"

namespace fm::ffi {
namespace {

class TokenHost : public CredentialProvider {
  public:
    HostCancelToken access_token(std::int64_t id, Completion<Token> done) override {
        done(Token{"token-" + std::to_string(id), 0});
        return {};
    }
    HostCancelToken oauth_token(std::int64_t id, bool, Completion<Token> done) override {
        return access_token(id, std::move(done));
    }
    HostCancelToken password(std::int64_t, Completion<Secret> done) override {
        done(Secret{"secret"});
        return {};
    }
};

template <typename T>
Result<T> wait_for(const std::function<CallHandle(Completion<T>)>& call) {
    std::promise<Result<T>> promise;
    auto future = promise.get_future();
    call([&promise](Result<T> r) { promise.set_value(std::move(r)); });
    return future.get();
}

FfiAccountDraft draft_for(std::string address, std::string imap_host = "imap.example.org") {
    FfiAccountDraft d;
    d.address = std::move(address);
    d.display_name = "Work";
    d.sender_name = "Ada Lovelace";
    d.color = 0x336699;
    d.in_unified = true;
    d.offline_window_days = 90;
    d.imap = {std::move(imap_host), 993, FfiSecurity::Tls};
    d.smtp = {"smtp.example.org", 587, FfiSecurity::StartTls};
    d.username = "ada";
    d.auth_method = FfiAuthMethod::Password;
    return d;
}

FfiAccountUpdate update_from(const FfiAccountSettings& s) {
    return {s.display_name, s.color, s.in_unified, s.offline_window_days, s.sender_name,
            s.imap,         s.smtp,  s.username};
}

class AccountsTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        auto core = Core::open({(dir_.path() / "data").string(), {}}, std::make_shared<TokenHost>());
        ASSERT_TRUE(core.has_value()) << core.error().detail;
        core_ = *core;
    }
    void TearDown() override { EXPECT_TRUE(core_->shutdown()); }

    const store::Store& store() { return *core_->store(); }
    Result<std::int64_t> create(FfiAccountDraft draft) {
        return wait_for<std::int64_t>(
            [&](Completion<std::int64_t> done) { return core_->create_account(draft, std::move(done)); });
    }
    Result<FfiAccountSettings> settings(std::int64_t id) {
        return wait_for<FfiAccountSettings>([&](Completion<FfiAccountSettings> done) {
            return core_->account_settings(id, std::move(done));
        });
    }
    Result<FfiAccountUpdateImpact> impact(std::int64_t id, FfiAccountUpdate update) {
        return wait_for<FfiAccountUpdateImpact>([&](Completion<FfiAccountUpdateImpact> done) {
            return core_->account_update_impact(id, update, std::move(done));
        });
    }
    std::size_t account_count() {
        auto rows = store::read::accounts(store());
        EXPECT_TRUE(rows.has_value());
        return rows ? rows->size() : 0;
    }
    std::optional<bool> files_sent(std::int64_t id) {
        auto servers = store::read::account_servers(store(), id);
        EXPECT_TRUE(servers.has_value() && servers->has_value());
        return (servers && *servers) ? (*servers)->files_sent : std::nullopt;
    }
    void sql(const std::string& text) {
        auto r = store::wait_reply_blocking(store::submit_job<std::monostate>(
            store(), store::Durability::normal(), false,
            [text](store::WriteCtx& ctx, std::uint64_t) -> Expected<store::JobStep<std::monostate>> {
                if (auto e = ctx.conn.exec(text); !e) return fail(std::move(e.error()));
                return store::JobStep<std::monostate>::done({});
            }));
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }

    std::shared_ptr<Core> core_;
};

TEST_F(AccountsTest, CreateReadImpactVerifyAndShutDown) {
    auto id = create(draft_for("  Ada.Lovelace@Example.ORG ", "imap.gmail.com"));
    ASSERT_TRUE(id.has_value()) << id.error().detail;

    auto read = settings(*id);
    ASSERT_TRUE(read.has_value()) << read.error().detail;
    EXPECT_EQ(read->id, *id);
    EXPECT_EQ(read->address, "ada.lovelace@example.org");
    EXPECT_EQ(read->display_name, "Work");
    EXPECT_EQ(read->sender_name, "Ada Lovelace");
    EXPECT_EQ(read->color, 0x336699u);
    EXPECT_TRUE(read->in_unified);
    EXPECT_EQ(read->offline_window_days, 90u);
    EXPECT_EQ(read->imap, (FfiEndpoint{"imap.gmail.com", 993, FfiSecurity::Tls}));
    EXPECT_EQ(read->smtp, (FfiEndpoint{"smtp.example.org", 587, FfiSecurity::StartTls}));
    EXPECT_EQ(read->username, "ada");
    EXPECT_EQ(read->auth_method, FfiAuthMethod::Password);
    EXPECT_EQ(files_sent(*id), true) << "Gmail files sent mail itself";

    auto same = impact(*id, update_from(*read));
    EXPECT_EQ(same, Result<FfiAccountUpdateImpact>(FfiAccountUpdateImpact{}));
    auto other_user = update_from(*read);
    other_user.username = "lovelace";
    EXPECT_EQ(impact(*id, other_user), Result<FfiAccountUpdateImpact>(FfiAccountUpdateImpact{true, 0}));

    auto verified = wait_for<bool>(
        [&](Completion<bool> done) { return core_->verify_credentials(*id, std::move(done)); });
    EXPECT_EQ(verified, Result<bool>(true));
}

TEST_F(AccountsTest, SentCopiesFollowTheProviderOfTheImapHost) {
    struct Case {
        const char* host;
        bool files_sent;
    };
    const Case cases[] = {{"imap.gmail.com", true},
                          {"outlook.office365.com", true},
                          {"imap-mail.outlook.com", true},
                          {"imap.mail.me.com", false},
                          {"mail.example.net", false}};
    int n = 0;
    for (const auto& c : cases) {
        auto id = create(draft_for("user" + std::to_string(n++) + "@example.org", c.host));
        ASSERT_TRUE(id.has_value()) << c.host;
        EXPECT_EQ(files_sent(*id), c.files_sent) << c.host;
    }
}

TEST_F(AccountsTest, CreateRefusalsWriteNothing) {
    ASSERT_TRUE(create(draft_for("ada@example.org")).has_value());
    const std::size_t before = account_count();

    auto no_at = create(draft_for("  ada.example.org "));
    ASSERT_FALSE(no_at.has_value());
    EXPECT_EQ(no_at.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(no_at.error().detail, "address without @");

    auto exists = create(draft_for("ADA@Example.Org"));
    ASSERT_FALSE(exists.has_value());
    EXPECT_EQ(exists.error().code, ErrorCode::AccountExists);
    EXPECT_EQ(exists.error().detail, "account exists");

    auto bad_security = draft_for("bea@example.org");
    bad_security.smtp.security = static_cast<FfiSecurity>(2);
    auto lifted = create(bad_security);
    ASSERT_FALSE(lifted.has_value());
    EXPECT_EQ(lifted.error().detail,
              "Failed to convert arg 'draft':\nInvalid FfiSecurity enum value: 3");
    auto bad_auth = draft_for("bea@example.org");
    bad_auth.auth_method = static_cast<FfiAuthMethod>(7);
    EXPECT_EQ(create(bad_auth).error().detail,
              "Failed to convert arg 'draft':\nInvalid FfiAuthMethod enum value: 8");

    EXPECT_EQ(account_count(), before);
}

TEST_F(AccountsTest, TheLocalAccountsAddressIsNoDuplicate) {
    auto local = store::wait_reply_blocking(store::ensure_local_account(store()));
    ASSERT_TRUE(local.has_value());
    sql("UPDATE account SET address = 'ada@example.org' WHERE id = " + std::to_string(*local));
    EXPECT_TRUE(create(draft_for("ada@example.org")).has_value());
}

TEST_F(AccountsTest, DraftServerSettingsAreStoredUnchecked) {
    auto d = draft_for("ada@example.org");
    d.smtp = {"", 0, FfiSecurity::Tls};
    d.username = " ada ";
    auto id = create(d);
    ASSERT_TRUE(id.has_value()) << id.error().detail;
    auto read = settings(*id);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->smtp, (FfiEndpoint{"", 0, FfiSecurity::Tls}));
    EXPECT_EQ(read->username, " ada ");
}

TEST_F(AccountsTest, IdsOfRemovedAccountsAreNeverReused) {
    auto first = create(draft_for("a@example.org"));
    auto second = create(draft_for("b@example.org"));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(store::wait_reply_blocking(store::delete_account(store(), *second)).has_value());
    auto third = create(draft_for("c@example.org"));
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, *second + 1);
}

TEST_F(AccountsTest, AFailedServerWriteLeavesTheAccountWithoutServerSettings) {
    sql("CREATE TRIGGER refuse_servers BEFORE INSERT ON account_server "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::size_t before = account_count();
    auto failed = create(draft_for("ada@example.org"));
    ASSERT_FALSE(failed.has_value());
    ASSERT_EQ(account_count(), before + 1) << "no undo of the account row";
    auto rows = store::read::accounts(store());
    ASSERT_TRUE(rows.has_value());
    const std::int64_t id = rows->back().id;
    auto read = settings(id);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, ErrorCode::NotFound);
    EXPECT_EQ(read.error().detail, "no server settings for account " + std::to_string(id));
}

TEST_F(AccountsTest, SettingsAndImpactRefusals) {
    auto local = store::wait_reply_blocking(store::ensure_local_account(store()));
    ASSERT_TRUE(local.has_value());
    const FfiAccountUpdate update = update_from(FfiAccountSettings{});

    auto unknown = settings(404);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
    EXPECT_EQ(unknown.error().detail, "account 404");
    EXPECT_EQ(impact(404, update).error().detail, "account 404");

    for (auto error : {settings(*local).error(), impact(*local, update).error()}) {
        EXPECT_EQ(error.code, ErrorCode::InvalidArgument);
        EXPECT_EQ(error.detail, "settings of the local account");
        ASSERT_EQ(error.params.size(), 1u);
        EXPECT_EQ(error.params[0],
                  (ErrorParam{"reason", {ErrorParamValue::Text{"not_imap"}}}));
    }
}

TEST_F(AccountsTest, ImpactOfUpdates) {
    auto id = create(draft_for("ada@example.org"));
    ASSERT_TRUE(id.has_value());
    const FfiAccountSettings stored = *settings(*id);

    struct Case {
        const char* what;
        std::function<void(FfiAccountUpdate&)> change;
        FfiAccountUpdateImpact expected;
    };
    const Case cases[] = {
        {"IMAP port only", [](auto& u) { u.imap.port = 143; }, {false, 0}},
        {"SMTP host only", [](auto& u) { u.smtp.host = "smtp2.example.org"; }, {false, 0}},
        {"IMAP security only", [](auto& u) { u.imap.security = FfiSecurity::StartTls; }, {false, 0}},
        {"host in other case with blanks", [](auto& u) { u.imap.host = "  IMAP.Example.ORG "; },
         {false, 0}},
        {"another IMAP host", [](auto& u) { u.imap.host = "imap.other.org"; }, {true, 0}},
        {"new user name", [](auto& u) { u.username = "lovelace"; }, {true, 0}},
        {"user name with blanks only", [](auto& u) { u.username = " ada "; }, {false, 0}},
    };
    for (const auto& c : cases) {
        FfiAccountUpdate update = update_from(stored);
        c.change(update);
        auto got = impact(*id, update);
        ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().detail;
        EXPECT_EQ(*got, c.expected) << c.what;
    }
}

TEST(AccountMerge, SentCopyFlagKeptForTheSameHostAndDerivedForANewOne) {
    accounts::ServerSettings stored;
    stored.imap_host = "imap.example.org";
    stored.auth = accounts::auth_code(FfiAuthMethod::OAuthGoogle);
    stored.files_sent = std::nullopt;
    FfiAccountUpdate update;
    update.imap = {" IMAP.EXAMPLE.ORG ", 993, FfiSecurity::Tls};
    update.smtp = {" smtp.example.org ", 465, FfiSecurity::Tls};
    update.username = "  ada  ";

    auto merged = accounts::merge_server_settings(stored, update);
    EXPECT_EQ(merged.imap_host, "IMAP.EXAMPLE.ORG");
    EXPECT_EQ(merged.smtp_host, "smtp.example.org");
    EXPECT_EQ(merged.username, "ada");
    EXPECT_EQ(merged.files_sent, std::nullopt) << "absent stays absent for the same host";
    EXPECT_EQ(merged.auth, stored.auth) << "an update never changes the sign-in method";

    update.imap.host = "imap.gmail.com";
    EXPECT_EQ(accounts::merge_server_settings(stored, update).files_sent, true);
    update.imap.host = "imap.mail.me.com";
    EXPECT_EQ(accounts::merge_server_settings(stored, update).files_sent, false);
}

TEST(AccountErrors, PendingActionsRefusal) {
    const CoreError e = accounts::pending_actions_error(3);
    EXPECT_EQ(e.code(), ErrorCode::InvalidArgument);
    EXPECT_EQ(e.message(), "saving would drop pending actions");
    ASSERT_EQ(e.params().size(), 2u);
    EXPECT_EQ(e.params()[0], (fm::ErrorParam{"reason", std::string("pending_actions")}));
    EXPECT_EQ(e.params()[1], (fm::ErrorParam{"count", std::int64_t{3}}));
}

}  // namespace
}  // namespace fm::ffi
