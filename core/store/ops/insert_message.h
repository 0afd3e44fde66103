// Storing a message the store does not know yet: its conversation, its row
// with every column derived from the fetched data, its spam state, its
// addresses and the reminders it answers. The message is stored without a
// mailbox: the caller records its first membership right afterwards, and
// only then do the counters count it.
//
// Writer thread only, inside a job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"
#include "store/ops/membership.h"

namespace fm::store {

struct MessageAddress {
    std::string name;
    std::string addr;
    friend bool operator==(const MessageAddress&, const MessageAddress&) = default;
};

struct SpamReason {
    std::uint8_t kind = 0;
    std::string detail;
    float weight = 0;
};

// One fetched message as handed to the store.
struct FetchedHeader {
    std::uint32_t uid = 0;
    std::optional<std::uint64_t> modseq;
    std::optional<std::uint64_t> gm_msgid;
    std::optional<std::uint64_t> gm_thrid;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::string subject;
    std::optional<MessageAddress> from;
    std::vector<MessageAddress> to, cc, bcc, reply_to;
    std::string snippet;
    std::vector<SpamReason> spam_reasons;
    std::optional<std::vector<std::int64_t>> labels;
    std::optional<float> spam_score;
    std::int64_t date = 0;
    std::int64_t received = 0;
    std::int64_t risk_reasons = 0;
    std::uint32_t flags = 0;
    std::uint32_t size = 0;
    std::uint32_t spam_shape = 0;
    bool has_attachments = false;
    bool risk_checked = false;
    bool sender_vouched = false;
    std::uint8_t spam_band = 0;
    std::uint8_t risk_level = 0;
};

inline constexpr std::size_t kSnippetChars = 256;
inline constexpr std::int64_t kSameDayRedrawLimit = 500;

// The first 256 characters (Unicode scalar values).
std::string clip_snippet(std::string_view text);

// The vouched sender's host (after the last "@" of the trimmed address,
// trailing dots removed, lower-cased) when it has a registrable domain; ''
// otherwise.
std::string sender_from_domain(bool sender_vouched, std::string_view address);
// The registrable domain of a vouched sender's host; '' otherwise.
std::string sender_domain(bool sender_vouched, std::string_view address);

// Whether another device marked the message as not spam. False while
// settings sync is off.
Expected<bool> synced_ham_verdict(Connection& conn, std::int64_t message_id);
// Stores the classifier's reasons and notes the review list entry of band 1.
Expected<void> record_spam_verdict(WriteCtx& ctx, std::int64_t message_id, std::uint8_t band,
                                   const std::vector<SpamReason>& reasons);
// A message from someone other than the user removes the reminders of the
// earlier messages of its conversation.
Expected<void> clear_thread_reminders(WriteCtx& ctx, std::int64_t message_id,
                                      std::int64_t thread_id, std::string_view sender,
                                      std::int64_t date);
// The sender-domain history step after a vouched message was stored: the
// rows of the one day whose standing may now hang on this message are
// redrawn (refresh_domain_day_rows).
Expected<void> revisit_sender_domain_day(WriteCtx& ctx, std::int64_t message_id);

namespace ops {

Expected<MessageMeta> insert_message(WriteCtx& ctx, std::int64_t account_id,
                                     const FetchedHeader& header);

}  // namespace ops

}  // namespace fm::store
