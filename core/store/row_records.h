// The records store queries about messages, folders and accounts build from
// their rows, one mapper each, over the typed reads of store/row_read.h:
// every field reads with its narrowing, and coded fields fall back as noted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

struct AddressRow {
    std::uint8_t role = 0;  // 0 sender, 1 To, 2 Cc, 3 Bcc
    std::string name;
    std::string addr;
    bool operator==(const AddressRow&) const = default;
};
struct AttachmentRow {
    std::string part_id;
    std::optional<std::string> filename;
    std::string mime_type;
    std::uint64_t size = 0;
    bool is_inline = false;
    std::uint8_t text_state = 0;  // 0-3; any other value reads 0
    bool operator==(const AttachmentRow&) const = default;
};
enum class ExtractionKind : std::uint8_t { DocumentText = 1, ImageText = 2 };
struct AttachmentInfoRow {
    std::int64_t id = 0;
    std::optional<std::string> filename;
    std::string mime_type;
    std::uint64_t size = 0;
    std::optional<ExtractionKind> kind;     // 1, 2; anything else none
    std::optional<std::uint8_t> text_state;  // 0-2; anything else none
    std::string part_id;
    bool operator==(const AttachmentInfoRow&) const = default;
};
struct MembershipRow {
    std::int64_t mailbox_id = 0;
    std::optional<std::uint32_t> uid;
    std::int64_t date = 0;
    std::int64_t state = 0;  // 0 on the server, 1 leaving, 2 arriving; not decoded
    bool hidden = false;
    bool operator==(const MembershipRow&) const = default;
};
struct MembershipDateRow {
    std::int64_t mailbox_id = 0;
    std::int64_t date = 0;
    bool hidden = false;
    bool operator==(const MembershipDateRow&) const = default;
};
struct ClearedMemberRow {
    std::int64_t message_id = 0;
    bool deleted = false;
    std::int64_t thread_id = 0;
    std::int64_t mailbox_count = 0;
    bool operator==(const ClearedMemberRow&) const = default;
};
// (sort date, message id) from a row of (message id, date).
using ThreadMemberKey = std::pair<std::int64_t, std::int64_t>;
struct FolderPathRow {
    std::string path;
    std::optional<std::string> delimiter;
    bool operator==(const FolderPathRow&) const = default;
};
struct MailboxPathRow {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::string> delimiter;
    bool operator==(const MailboxPathRow&) const = default;
};
struct AccountRow {
    std::int64_t id = 0;
    bool is_local = false;  // kind 1
    std::string display_name;
    std::string address;
    std::string provider;
    std::uint32_t color = 0;
    bool in_unified = false;
    std::uint32_t offline_window_days = 0;
    bool all_mail_model = false;  // folder_model 1
    bool enabled = false;
    bool operator==(const AccountRow&) const = default;
};
struct FolderRow {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string path;
    std::optional<char32_t> delimiter;
    std::uint8_t role = 255;
    std::int64_t server_state = 0;
    bool operator==(const FolderRow&) const = default;
};
struct FolderOrderRow {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::int64_t> sort_order;
    bool operator==(const FolderOrderRow&) const = default;
};

struct MessageUidRow {
    std::int64_t mailbox_id = 0;
    std::uint32_t uid = 0;
    bool operator==(const MessageUidRow&) const = default;
};
struct MailboxMessageRow {
    std::int64_t message_id = 0;
    std::optional<std::uint32_t> uid;  // strict: a value outside 32 bits fails
    std::int64_t date = 0;
    std::int64_t size = 0;
    bool operator==(const MailboxMessageRow&) const = default;
};
struct FolderMemberRow {
    std::int64_t mailbox_id = 0;
    std::int64_t message_id = 0;
    std::int64_t date = 0;
    bool unread = false;  // seen bit clear
    bool operator==(const FolderMemberRow&) const = default;
};
// (negated snoozed_until, id); the negation wraps.
using SnoozedMember = std::pair<std::int64_t, std::int64_t>;
struct IndexFeedRow {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::int64_t date = 0;
    bool has_attachments = false;
    bool operator==(const IndexFeedRow&) const = default;
};
struct EncodedHeaderRow {
    std::int64_t id = 0;
    std::string from_name;
    std::string subject;
    bool operator==(const EncodedHeaderRow&) const = default;
};
struct EncodedNameRow {
    std::int64_t rowid = 0;
    std::string name;
    std::int64_t message_id = 0;
    bool operator==(const EncodedNameRow&) const = default;
};

// An integer column as an unsigned 32-bit value; below 0 or above
// 4294967295 fails "sqlite: integer <value> out of range at index <i>".
Expected<std::uint32_t> strict_u32(const Statement& s, int column);
Expected<std::optional<std::uint32_t>> optional_strict_u32(const Statement& s, int column);

Expected<MessageUidRow> map_message_uid_row(const Statement& s);
Expected<MailboxMessageRow> map_mailbox_message_row(const Statement& s);
Expected<FolderMemberRow> map_folder_member_row(const Statement& s);
Expected<SnoozedMember> map_snoozed_member(const Statement& s);
Expected<IndexFeedRow> map_index_feed_row(const Statement& s);
Expected<EncodedHeaderRow> map_encoded_header_row(const Statement& s);
Expected<EncodedNameRow> map_encoded_name_row(const Statement& s);

Expected<AddressRow> map_address_row(const Statement& s);
Expected<AttachmentRow> map_attachment_row(const Statement& s);
Expected<AttachmentInfoRow> map_attachment_info_row(const Statement& s);
Expected<MembershipRow> map_membership_row(const Statement& s);
Expected<MembershipDateRow> map_membership_date_row(const Statement& s);
Expected<ClearedMemberRow> map_cleared_member_row(const Statement& s);
Expected<ThreadMemberKey> map_thread_member_key(const Statement& s);
Expected<FolderPathRow> map_folder_path_row(const Statement& s);
Expected<MailboxPathRow> map_mailbox_path_row(const Statement& s);
Expected<AccountRow> map_account_row(const Statement& s);
Expected<FolderRow> map_folder_row(const Statement& s);
Expected<FolderOrderRow> map_folder_order_row(const Statement& s);

// Adds a message reference to `keys`: trimmed, every leading "<" and
// trailing ">" removed, skipped when an equal key (bytes) is there. The
// keys refer into the caller's text.
void add_reference_key(std::vector<std::string_view>& keys, std::string_view text);

}  // namespace fm::store
