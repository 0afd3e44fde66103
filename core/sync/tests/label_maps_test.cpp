#include "sync/label_maps.h"

#include <gtest/gtest.h>

namespace fm::sync::account {
namespace {

using imap::wire::ListEntry;

MailboxRecord record(std::int64_t id, std::string path, std::uint8_t role = kRoleNone) {
    MailboxRecord r;
    r.id = id;
    r.path = std::move(path);
    r.role = role;
    return r;
}

ListEntry entry(std::string name, std::string raw, std::vector<std::string> attributes = {}) {
    ListEntry e;
    e.name = std::move(name);
    e.raw_name = std::move(raw);
    e.attributes = std::move(attributes);
    e.delimiter = '/';
    return e;
}

class GmailLabels : public ::testing::Test {
  protected:
    GmailLabels() {
        mailboxes_ = {record(1, "INBOX", kRoleInbox),         record(2, "[Gmail]/Sent Mail", kRoleSent),
                      record(3, "[Gmail]/All Mail", kRoleAll), record(4, "[Gmail]/Trash", kRoleTrash),
                      record(5, "[Gmail]/Spam", kRoleJunk),    record(6, "[Gmail]/Important"),
                      record(7, "Entwürfe/2024"),             record(8, "Archiv", kRoleArchive)};
        listed_ = {entry("[Gmail]/Important", "[Gmail]/Important", {"\\HasNoChildren", "\\Important"}),
                   entry("Entwürfe/2024", "Entw&APw-rfe/2024")};
        maps_ = build_label_maps(listed_, mailboxes_);
    }
    std::vector<std::int64_t> resolve(std::vector<std::string> labels) {
        return labels_to_mailboxes(maps_.by_label, labels);
    }
    std::vector<MailboxRecord> mailboxes_;
    std::vector<ListEntry> listed_;
    LabelMaps maps_;
};

TEST_F(GmailLabels, SystemLabelsInAnyCase) {
    EXPECT_EQ(resolve({"\\Inbox"}), std::vector<std::int64_t>{1});
    EXPECT_EQ(resolve({"\\INBOX"}), std::vector<std::int64_t>{1});
    EXPECT_EQ(resolve({"\\sent"}), std::vector<std::int64_t>{2});
    EXPECT_EQ(resolve({"\\Spam", "\\Trash"}), (std::vector<std::int64_t>{5, 4}));
    EXPECT_EQ(resolve({"\\Important"}), std::vector<std::int64_t>{6});
    EXPECT_EQ(resolve({"\\Starred", "\\Draft"}), std::vector<std::int64_t>{});
    // A label starting with "\" is never tried as a path.
    EXPECT_TRUE(resolve({"\\Archiv"}).empty());
}

TEST_F(GmailLabels, NonAsciiLabelsInBothForms) {
    EXPECT_EQ(resolve({"Entw&APw-rfe/2024"}), std::vector<std::int64_t>{7});
    EXPECT_EQ(resolve({"Entwürfe/2024"}), std::vector<std::int64_t>{7});
    // One mailbox named through two keys is given once.
    EXPECT_EQ(resolve({"Entwürfe/2024", "Entw&APw-rfe/2024", "Nope"}), std::vector<std::int64_t>{7});
}

TEST_F(GmailLabels, LabelOfNamesEachMailbox) {
    EXPECT_EQ(maps_.label_of.at(1), "\\Inbox");
    EXPECT_EQ(maps_.label_of.at(3), "[Gmail]/All Mail");
    EXPECT_EQ(maps_.label_of.at(8), "Archiv");
    EXPECT_EQ(maps_.label_of.at(6), "\\Important");
    const std::int64_t ids[] = {5, 99, 7};
    EXPECT_EQ(label_names(maps_, ids), (std::vector<std::string>{"\\Spam", "Entwürfe/2024"}));
}

TEST(GmailLabelMaps, ImportantNeedsTheAttributeAndNoMailboxesMeansEmpty) {
    std::vector<MailboxRecord> boxes = {record(1, "INBOX", kRoleInbox), record(2, "Important")};
    auto maps = build_label_maps({}, boxes);
    EXPECT_TRUE(labels_to_mailboxes(maps.by_label, std::vector<std::string>{"\\Important"}).empty());
    std::vector<ListEntry> listed = {entry("INBOX", "INBOX")};
    auto none = build_label_maps(listed, {});
    EXPECT_TRUE(none.by_label.empty());
    EXPECT_TRUE(none.label_of.empty());
}

}  // namespace
}  // namespace fm::sync::account
