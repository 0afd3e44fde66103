// The reads behind exports of mail: the size of a mailbox export, one page of
// a mailbox's messages after a cursor (keyset paging on the message id), and
// the rows of a list of message ids. Deleted messages and leaving entries
// are never part of a mailbox export; the id list filters nothing.
//
// Each runs in the reader frame on a pooled connection, no read transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace fm::store::read {

struct ExportRow {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::int64_t date = 0;
    std::uint32_t flags = 0;
    std::string from_addr;
    std::string subject;
    bool has_body = false;
    friend bool operator==(const ExportRow&, const ExportRow&) = default;
};
// One message head as the export and agent reads select it: the columns
// "m.id, m.account_id, m.date, m.flags, m.from_addr, m.subject,
// m.blob_id IS NOT NULL" in this order; flags cut to their low 32 bits.
using MessageHead = ExportRow;
Expected<MessageHead> message_head_from_row(const Statement& s);

// None when the mailbox does not exist.
Expected<std::optional<std::uint64_t>> export_count(const Store& store, std::int64_t mailbox_id);
// Ascending message id after the cursor (from the start without one).
Expected<std::vector<ExportRow>> export_page(const Store& store, std::int64_t mailbox_id,
                                             std::optional<std::int64_t> cursor,
                                             std::uint64_t page_size);
// One row per id that still exists, in the order of the ids.
Expected<std::vector<ExportRow>> export_rows(const Store& store, std::span<const std::int64_t> ids);

}  // namespace fm::store::read
