// Folder commands on folder trees listed by a real Dovecot: the flat "/"
// layout and the "INBOX." namespace with '.', non-ASCII names three levels
// deep, the inferred namespace prefix, parents, subtrees and the recorded
// rename of a subtree taken back again.
#include <gtest/gtest.h>

#include "imap/mailbox_commands.h"
#include "imap/utf7.h"
#include "live_support.h"
#include "store/actions/revert.h"
#include "store/folder_list.h"
#include "store/folders/commands.h"
#include "store/tests/sync_fixture.h"

namespace fm::store {
namespace {

using fm::testing::Dovecot;
using fm::testing::DovecotOptions;
using imap::session::Connection;
using imap::session::Security;
using namespace fm::store::testing;

template <typename T>
T must(imap::Result<T> r) {
    if (!r) throw std::runtime_error("imap: " + r.error().display());
    return std::move(*r);
}
inline void must(imap::Result<void> r) {
    if (!r) throw std::runtime_error("imap: " + r.error().display());
}

constexpr std::int64_t kAccount = 5;

std::string reason_of(const Expected<std::string>& r) {
    if (r) return "";
    const auto* p = r.error().param("reason");
    return p ? std::get<std::string>(*p) : "";
}

struct Layout {
    std::string prefix;
    char separator;
};

class FolderCommandsDovecotTest : public SyncTest, public ::testing::WithParamInterface<Layout> {
  protected:
    FolderCommandsDovecotTest() : dovecot_(options()) {}
    static DovecotOptions options() {
        DovecotOptions o;
        o.namespace_prefix = GetParam().prefix;
        o.separator = GetParam().separator;
        return o;
    }

    void SetUp() override {
        SyncTest::SetUp();
        ASSERT_TRUE(exec_job(*store_, "INSERT INTO account (id, kind, display_name, address, created_at) "
                                      "VALUES (5, 0, 'Alice', 'alice@example.test', 0)"));
        refresh_cache();
        c_.emplace(must(loop_.await(imap::session::connect(
            loop_.executor(), imap::testing::dovecot_config(dovecot_, Security::Plain),
            imap::testing::alice(), {}))));
        const std::string s(1, GetParam().separator);
        const std::string p = GetParam().prefix;
        for (const std::string& name :
             {p + "Work", p + "Work" + s + "2024", p + "Work" + s + "2024" + s + "Q1", p + "Workshop",
              p + "Caf\xc3\xa9", p + "Caf\xc3\xa9" + s + "\xe6\x97\xa5\xe6\x9c\xac" + s + "\xc3\x9c" "ber"}) {
            must(loop_.await(imap::session::create(*c_, imap::utf7::encode(name))));
        }
        std::vector<ListedFolder> out;
        for (const auto& e : must(loop_.await(imap::session::list(*c_, "", "*")))) {
            ListedFolder f;
            f.path = e.name;
            if (e.delimiter) f.delimiter = static_cast<char32_t>(*e.delimiter);
            if (e.name == "INBOX") f.role = 0;
            f.server_name = e.raw_name;
            out.push_back(std::move(f));
        }
        ASSERT_TRUE(wait(record_folder_list(*store_, kAccount, std::move(out))));
    }
    std::string path(const std::string& leaf) { return GetParam().prefix + leaf; }
    std::int64_t folder(const std::string& p) {
        return value("SELECT coalesce((SELECT id FROM mailbox WHERE account_id = 5 AND path = '" + p + "'), -1)");
    }

    Dovecot dovecot_;
    imap::testing::Loop loop_;
    std::optional<Connection> c_;
};

TEST_P(FolderCommandsDovecotTest, PathsSubtreesAndARenameTakenBack) {
    const char32_t d = static_cast<char32_t>(GetParam().separator);
    const std::string s(1, GetParam().separator);
    // The deepest non-ASCII folder is stored decoded.
    const std::string deep = path("Caf\xc3\xa9" + s + "\xe6\x97\xa5\xe6\x9c\xac" + s + "\xc3\x9c" "ber");
    ASSERT_GT(folder(deep), 0);

    auto prefix = job<std::string>([](WriteCtx& ctx) { return folders::namespace_prefix(ctx.conn, kAccount); });
    ASSERT_TRUE(prefix);
    EXPECT_EQ(*prefix, GetParam().prefix);

    // A top-level folder lands under the prefix; under the inbox as well.
    auto child = [&](std::optional<std::int64_t> parent, const std::string& name) {
        return job<std::string>([&](WriteCtx& ctx) -> Expected<std::string> {
            auto p = folders::check_parent(ctx.conn, kAccount, parent);
            if (!p) return std::unexpected(p.error());
            auto clean = folders::validate_mailbox_name(name, d);
            if (!clean) return std::unexpected(clean.error());
            return folders::child_path(ctx.conn, kAccount, *p, d, *clean);
        });
    };
    EXPECT_EQ(*child(std::nullopt, " New "), path("New"));
    EXPECT_EQ(*child(folder("INBOX"), "New"), path("New"));
    EXPECT_EQ(*child(folder(path("Work")), "Sub"), path("Work" + s + "Sub"));
    EXPECT_EQ(reason_of(child(std::nullopt, "a" + s + "b")), "delimiter");

    // The subtree of Work: three levels, not Workshop.
    auto subtree = job<std::vector<folders::MailboxRecord>>([&](WriteCtx& ctx) -> Expected<std::vector<folders::MailboxRecord>> {
        auto box = folders::require_mailbox(ctx.conn, folder(path("Work")));
        if (!box) return std::unexpected(box.error());
        return folders::subtree(ctx.conn, *box);
    });
    ASSERT_TRUE(subtree);
    ASSERT_EQ(subtree->size(), 3u);
    EXPECT_EQ((*subtree)[2].path, path("Work" + s + "2024" + s + "Q1"));

    // Renaming the non-ASCII subtree, then giving the rename up.
    const std::int64_t cafe = folder(path("Caf\xc3\xa9"));
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        auto box = folders::require_mailbox(ctx.conn, cafe);
        if (!box) return std::unexpected(box.error());
        return folders::rename_subtree(ctx, *box, path("Kaffee"));
    }));
    const std::string moved = path("Kaffee" + s + "\xe6\x97\xa5\xe6\x9c\xac" + s + "\xc3\x9c" "ber");
    EXPECT_EQ(value("SELECT server_state FROM mailbox WHERE path = '" + moved + "'"), 2);
    EXPECT_EQ(text("SELECT server_path FROM mailbox WHERE path = '" + moved + "'"), deep);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op WHERE kind = 8"), 1);
    ASSERT_TRUE(run([&](WriteCtx& ctx) {
        return revert_dropped_op(ctx, wire_op::RenameMailbox{cafe, path("Caf\xc3\xa9"), path("Kaffee")});
    }));
    EXPECT_EQ(value("SELECT server_state FROM mailbox WHERE path = '" + deep + "'"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 5 AND server_path IS NOT NULL"), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FolderCommandsDovecotTest,
                         ::testing::Values(Layout{"", '/'}, Layout{"INBOX.", '.'}));

}  // namespace
}  // namespace fm::store
