#include "sync/mailbox_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/folder_order.h"

namespace fm::sync {
namespace {

using imap::wire::ListEntry;

ListEntry entry(std::string name, std::vector<std::string> attributes = {}, char delimiter = '/') {
    ListEntry e;
    e.attributes = std::move(attributes);
    e.delimiter = delimiter;
    e.raw_name = name;
    e.name = std::move(name);
    return e;
}

MailboxRecord record(std::int64_t id, std::string path, std::uint8_t role = kRoleNone) {
    MailboxRecord r;
    r.id = id;
    r.path = std::move(path);
    r.role = role;
    return r;
}

std::vector<std::string> paths(const std::vector<MailboxRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.path);
    return out;
}

const imap::ProviderProfile& other() { return imap::profile(imap::ProviderKind::Other); }

TEST(MailboxesFromList, InboxDuplicatesRolesAndHierarchyNodes) {
    const std::vector<ListEntry> listed = {
        entry("inbox"),
        entry("INBOX"),                                 // duplicate of the first
        entry("Sent", {"\\Sent"}),
        entry("Old Sent", {"\\Sent"}),                  // role already taken
        entry("Sent Items"),                            // usual name, role taken too
        entry("Projects", {"\\Noselect", "\\HasChildren"}),
        entry("Projects/Gone", {"\\NonExistent"}),
        entry("Feldmirran"),                            // excluded
        entry("Trash", {"\\HasNoChildren", "\\Trash"}),
    };
    const std::vector<std::string> excluded = {"Feldmirran"};
    auto got = map::mailboxes_from_list(other(), listed, excluded);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].path, "INBOX");
    EXPECT_EQ(got[0].server_name, "inbox");
    EXPECT_EQ(got[0].role, kRoleInbox);
    EXPECT_EQ(got[1].path, "Sent");
    EXPECT_EQ(got[1].role, kRoleSent);
    EXPECT_EQ(got[2].path, "Old Sent");
    EXPECT_EQ(got[2].role, kRoleNone);
    EXPECT_EQ(got[3].path, "Sent Items");
    EXPECT_EQ(got[3].role, kRoleNone);
    EXPECT_EQ(got[4].path, "Trash");
    EXPECT_EQ(got[4].role, kRoleTrash);
    for (const auto& c : got) {
        EXPECT_TRUE(c.is_subscribed);
        EXPECT_EQ(c.delimiter, '/');
    }
}

TEST(MailboxesFromList, DecodedPathAndServerNameTravelTogether) {
    ListEntry e = entry("Entwürfe");
    e.raw_name = "Entw&APw-rfe";
    ListEntry nil = entry("Flat");
    nil.delimiter.reset();
    auto got = map::mailboxes_from_list(other(), std::vector<ListEntry>{e, nil}, {});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].path, "Entwürfe");
    EXPECT_EQ(got[0].server_name, "Entw&APw-rfe");
    EXPECT_FALSE(got[1].delimiter.has_value());
}

TEST(ListEntryRole, NamesWithoutAttributes) {
    struct Row {
        ListEntry e;
        std::uint8_t role;
    };
    const Row rows[] = {
        {entry("Sent Items"), kRoleSent},
        {entry("INBOX.Drafts", {}, '.'), kRoleDrafts},
        {entry("Projects.Drafts", {}, '.'), kRoleNone},
        {entry("INBOX.Old.Drafts", {}, '.'), kRoleNone},
        {entry("iNbOx"), kRoleInbox},
        {entry("Whatever", {"\\All"}), kRoleAll},
        {entry("Starred", {"\\Flagged"}), kRoleFlagged},
        {entry("Important", {"\\Important"}), kRoleNone},
        {entry("Archive", {"\\Archive"}), kRoleArchive},
        {entry("Spam", {"\\Junk"}), kRoleJunk},
    };
    for (const Row& r : rows) EXPECT_EQ(map::list_entry_role(other(), r.e), r.role) << r.e.name;
}

TEST(OrderMailboxesForSync, ModesAndTies) {
    const std::vector<MailboxRecord> folders = {
        record(1, "INBOX", kRoleInbox),     record(2, "Sent", kRoleSent),
        record(3, "Drafts", kRoleDrafts),   record(4, "Archive", kRoleArchive),
        record(5, "Trash", kRoleTrash),     record(6, "Junk", kRoleJunk),
        record(7, "Lists"),                 record(8, "INBOX/Receipts"),
        record(9, "Starred", kRoleFlagged),
    };
    EXPECT_EQ(paths(map::order_mailboxes_for_sync(folders, false)),
              (std::vector<std::string>{"INBOX", "Sent", "Drafts", "Archive", "INBOX/Receipts",
                                        "Lists", "Trash", "Junk"}));
    // Label flag without All Mail: every folder, Flagged among the role-less.
    EXPECT_EQ(paths(map::order_mailboxes_for_sync(folders, true)),
              (std::vector<std::string>{"INBOX", "Sent", "Drafts", "Archive", "INBOX/Receipts",
                                        "Lists", "Starred", "Trash", "Junk"}));
    const std::vector<MailboxRecord> gmail = {
        record(1, "INBOX", kRoleInbox), record(2, "[Gmail]/All Mail", kRoleAll),
        record(3, "[Gmail]/Trash", kRoleTrash), record(4, "[Gmail]/Spam", kRoleJunk),
        record(5, "Label")};
    EXPECT_EQ(paths(map::order_mailboxes_for_sync(gmail, true)),
              (std::vector<std::string>{"[Gmail]/All Mail", "[Gmail]/Trash", "[Gmail]/Spam"}));
    // Without the flag All Mail is left out.
    EXPECT_EQ(paths(map::order_mailboxes_for_sync(gmail, false)),
              (std::vector<std::string>{"INBOX", "Label", "[Gmail]/Trash", "[Gmail]/Spam"}));
    EXPECT_EQ(folders.size(), 9u);  // input untouched
    EXPECT_TRUE(map::order_mailboxes_for_sync({}, true).empty());
}

TEST(FolderOrder, PathsCompareAsBytes) {
    struct Row {
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const Row rows[] = {
        {{"alpha", "Zeta"}, {"Zeta", "alpha"}},
        {{"Projects.2024", "Projects"}, {"Projects", "Projects.2024"}},
        {{"\xC3\x9C" "ber", "Zoo"}, {"Zoo", "\xC3\x9C" "ber"}},
        {{"B", "A"}, {"A", "B"}},
    };
    for (const Row& r : rows) {
        std::vector<MailboxRecord> records;
        for (std::size_t i = 0; i < r.in.size(); ++i) records.push_back(record(std::int64_t(i), r.in[i]));
        EXPECT_EQ(paths(map::order_mailboxes_for_sync(records, false)), r.out);
    }
    // Equal rank and path keep their input order.
    std::vector<MailboxRecord> same = {record(1, "X", kRoleTrash), record(2, "X", kRoleTrash)};
    auto got = map::order_mailboxes_for_sync(same, false);
    EXPECT_EQ(got[0].id, 1);
    EXPECT_EQ(got[1].id, 2);
}

TEST(FolderOrder, SearchRank) {
    std::vector<MailboxRecord> roles = {record(1, "T", kRoleTrash), record(2, "I", kRoleInbox),
                                        record(3, "J", kRoleJunk), record(4, "A", kRoleArchive)};
    order::sort_by_search_rank(roles);
    EXPECT_EQ(paths(roles), (std::vector<std::string>{"I", "A", "J", "T"}));
    std::vector<MailboxRecord> ties = {record(1, "B"), record(2, "F", kRoleFlagged), record(3, "A")};
    order::sort_by_search_rank(ties);
    EXPECT_EQ(paths(ties), (std::vector<std::string>{"B", "F", "A"}));
    std::vector<MailboxRecord> all = {record(1, "T", kRoleTrash),  record(2, "D", kRoleDrafts),
                                      record(3, "N"),              record(4, "S", kRoleSent),
                                      record(5, "J", kRoleJunk),   record(6, "AM", kRoleAll),
                                      record(7, "I", kRoleInbox),  record(8, "A", kRoleArchive)};
    order::sort_by_search_rank(all);
    EXPECT_EQ(paths(all), (std::vector<std::string>{"I", "A", "S", "N", "AM", "D", "J", "T"}));
}

}  // namespace
}  // namespace fm::sync
