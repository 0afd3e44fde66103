// Summary rows: one message (or local draft, given as its negated id) as one
// line of a list, with the values every list, search result, agent tool and
// reader header shows. Built in one pass over a connection; callers that
// need the rows to agree run it inside one read transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

inline constexpr std::size_t kDraftSnippetSource = 600;
inline constexpr std::size_t kDraftSnippetChars = 140;

struct SummaryRow {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::int64_t thread_id = 0;
    std::int64_t date = 0;
    std::string from_name;
    std::string from_addr;
    std::string subject;
    std::string snippet;
    std::uint32_t flags = 0;
    bool has_attachments = false;
    std::uint8_t risk_level = 0;
    std::uint64_t risk_reasons = 0;
    std::uint8_t spam_band = 0;
    std::optional<std::pair<std::uint8_t, std::string>> spam_reason;
    std::uint32_t thread_count = 1;
    std::uint32_t thread_unread = 0;
    std::vector<std::string> participants;
    bool thread_has_attachments = false;
    bool thread_flagged = false;
    std::optional<std::string> new_sender_domain;
    bool aux_flag = false;
};

// Rows in the order of the ids; ids without a message (or draft) are skipped.
Expected<std::vector<SummaryRow>> message_summary(Connection& conn,
                                                  std::span<const std::int64_t> ids);

}  // namespace fm::store
