#include "store/row_records.h"

#include <algorithm>

#include "store/change_set.h"
#include "store/ops/membership.h"
#include "store/row_read.h"
#include "store/store.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

#define FM_READ(var, expr)                 \
    auto var = (expr);                     \
    if (!var) return pass(var);

std::optional<std::uint32_t> low32_of(std::optional<std::int64_t> v) {
    if (!v) return std::nullopt;
    return row::low32(*v);
}

}  // namespace

Expected<AddressRow> map_address_row(const Statement& s) {
    FM_READ(role, row::integer(s, 0));
    FM_READ(name, row::text(s, 1));
    FM_READ(addr, row::text(s, 2));
    return AddressRow{row::low8(*role), std::move(*name), std::move(*addr)};
}

Expected<AttachmentRow> map_attachment_row(const Statement& s) {
    FM_READ(part, row::text(s, 0));
    FM_READ(filename, row::optional_text(s, 1));
    FM_READ(mime, row::text(s, 2));
    FM_READ(size, row::integer(s, 3));
    FM_READ(is_inline, row::integer(s, 4));
    FM_READ(state, row::integer(s, 5));
    return AttachmentRow{std::move(*part),          std::move(*filename),
                         std::move(*mime),          row::clamped_at_zero(*size),
                         row::flag(*is_inline),
                         row::coded<std::uint8_t>(*state, {0, 1, 2, 3}, 0)};
}

Expected<AttachmentInfoRow> map_attachment_info_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(filename, row::optional_text(s, 1));
    FM_READ(mime, row::text(s, 2));
    FM_READ(size, row::integer(s, 3));
    FM_READ(kind, row::integer(s, 4));
    FM_READ(state, row::integer(s, 5));
    FM_READ(part, row::text(s, 6));
    AttachmentInfoRow r{*id, std::move(*filename), std::move(*mime), row::clamped_at_zero(*size),
                        std::nullopt, std::nullopt, std::move(*part)};
    if (*kind == 1) r.kind = ExtractionKind::DocumentText;
    if (*kind == 2) r.kind = ExtractionKind::ImageText;
    if (*state >= 0 && *state <= 2) r.text_state = static_cast<std::uint8_t>(*state);
    return r;
}

Expected<MembershipRow> map_membership_row(const Statement& s) {
    FM_READ(mailbox, row::integer(s, 0));
    FM_READ(uid, row::optional_integer(s, 1));
    FM_READ(date, row::integer(s, 2));
    FM_READ(state, row::integer(s, 3));
    FM_READ(hidden, row::integer(s, 4));
    return MembershipRow{*mailbox, low32_of(*uid), *date, *state, row::flag(*hidden)};
}

Expected<MembershipDateRow> map_membership_date_row(const Statement& s) {
    FM_READ(mailbox, row::integer(s, 0));
    FM_READ(date, row::integer(s, 1));
    FM_READ(hidden, row::boolean(s, 2));
    return MembershipDateRow{*mailbox, *date, *hidden};
}

Expected<ClearedMemberRow> map_cleared_member_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(deleted, row::integer(s, 1));
    FM_READ(thread, row::integer(s, 2));
    FM_READ(count, row::integer(s, 3));
    return ClearedMemberRow{*id, row::flag(*deleted), *thread, *count};
}

Expected<ThreadMemberKey> map_thread_member_key(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(date, row::integer(s, 1));
    return ThreadMemberKey{*date, *id};
}

Expected<FolderPathRow> map_folder_path_row(const Statement& s) {
    FM_READ(path, row::text(s, 0));
    FM_READ(delimiter, row::optional_text(s, 1));
    return FolderPathRow{std::move(*path), std::move(*delimiter)};
}

Expected<MailboxPathRow> map_mailbox_path_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(path, row::text(s, 1));
    FM_READ(delimiter, row::optional_text(s, 2));
    return MailboxPathRow{*id, std::move(*path), std::move(*delimiter)};
}

Expected<AccountRow> map_account_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(kind, row::integer(s, 1));
    FM_READ(name, row::text(s, 2));
    FM_READ(address, row::text(s, 3));
    FM_READ(provider, row::text(s, 4));
    FM_READ(color, row::integer(s, 5));
    FM_READ(unified, row::integer(s, 6));
    FM_READ(window, row::integer(s, 7));
    FM_READ(model, row::integer(s, 8));
    FM_READ(enabled, row::integer(s, 9));
    return AccountRow{*id,
                      row::flag_equals(*kind, 1),
                      std::move(*name),
                      std::move(*address),
                      std::move(*provider),
                      row::low32(*color),
                      row::flag(*unified),
                      row::low32(*window),
                      row::flag_equals(*model, 1),
                      row::flag(*enabled)};
}

Expected<FolderRow> map_folder_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(account, row::integer(s, 1));
    FM_READ(path, row::text(s, 2));
    FM_READ(delimiter, row::optional_text(s, 3));
    FM_READ(role, row::optional_text(s, 4));
    FM_READ(state, row::integer(s, 5));
    FolderRow r{*id, *account, std::move(*path), std::nullopt, kNoRole, *state};
    if (*delimiter) r.delimiter = read::first_character(**delimiter);
    if (*role) r.role = role_code(**role);
    return r;
}

Expected<FolderOrderRow> map_folder_order_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(path, row::text(s, 1));
    FM_READ(order, row::optional_integer(s, 2));
    return FolderOrderRow{*id, std::move(*path), *order};
}

Expected<std::optional<std::uint32_t>> optional_strict_u32(const Statement& s, int column) {
    FM_READ(v, row::optional_integer(s, column));
    if (!*v) return std::optional<std::uint32_t>();
    if (**v < 0 || **v > 4294967295LL)
        return fail(sqlite_error("integer " + std::to_string(**v) + " out of range at index " +
                                 std::to_string(column)));
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**v));
}

Expected<std::uint32_t> strict_u32(const Statement& s, int column) {
    FM_READ(v, row::integer(s, column));
    if (*v < 0 || *v > 4294967295LL)
        return fail(sqlite_error("integer " + std::to_string(*v) + " out of range at index " +
                                 std::to_string(column)));
    return static_cast<std::uint32_t>(*v);
}

Expected<MessageUidRow> map_message_uid_row(const Statement& s) {
    FM_READ(mailbox, row::integer(s, 0));
    FM_READ(uid, row::integer(s, 1));
    return MessageUidRow{*mailbox, row::low32(*uid)};
}

Expected<MailboxMessageRow> map_mailbox_message_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(uid, optional_strict_u32(s, 1));
    FM_READ(date, row::integer(s, 2));
    FM_READ(size, row::integer(s, 3));
    return MailboxMessageRow{*id, *uid, *date, *size};
}

Expected<FolderMemberRow> map_folder_member_row(const Statement& s) {
    FM_READ(mailbox, row::integer(s, 0));
    FM_READ(id, row::integer(s, 1));
    FM_READ(date, row::integer(s, 2));
    FM_READ(flags, row::integer(s, 3));
    return FolderMemberRow{*mailbox, *id, *date, (*flags & 1) == 0};
}

Expected<SnoozedMember> map_snoozed_member(const Statement& s) {
    FM_READ(until, row::integer(s, 0));
    FM_READ(id, row::integer(s, 1));
    return SnoozedMember{snoozed_sort_key(*until), *id};
}

Expected<IndexFeedRow> map_index_feed_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(account, row::integer(s, 1));
    FM_READ(date, row::integer(s, 2));
    FM_READ(attachments, row::integer(s, 3));
    return IndexFeedRow{*id, *account, *date, row::flag(*attachments)};
}

Expected<EncodedHeaderRow> map_encoded_header_row(const Statement& s) {
    FM_READ(id, row::integer(s, 0));
    FM_READ(name, row::text(s, 1));
    FM_READ(subject, row::text(s, 2));
    return EncodedHeaderRow{*id, std::move(*name), std::move(*subject)};
}

Expected<EncodedNameRow> map_encoded_name_row(const Statement& s) {
    FM_READ(rowid, row::integer(s, 0));
    FM_READ(name, row::text(s, 1));
    FM_READ(message, row::integer(s, 2));
    return EncodedNameRow{*rowid, std::move(*name), *message};
}

#undef FM_READ

void add_reference_key(std::vector<std::string_view>& keys, std::string_view text) {
    std::string_view key = unicode_trim(text);
    while (!key.empty() && key.front() == '<') key.remove_prefix(1);
    while (!key.empty() && key.back() == '>') key.remove_suffix(1);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    keys.push_back(key);
}

}  // namespace fm::store
