// The row of a message list as it crosses the API, with the spam records it
// carries. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fm::ffi {

enum class FfiSpamBand : std::uint8_t { Ham, Review, Spam };

enum class FfiSpamReasonKind : std::uint8_t {
    Token,
    SenderDomain,
    LinkDomain,
    AuthFailed,
    ServerFlag,
    Bulk,
    HeaderShape,
    Language,
    Shape,
};

struct FfiSpamReason {
    FfiSpamReasonKind kind = FfiSpamReasonKind::Token;
    std::string detail;
    friend bool operator==(const FfiSpamReason&, const FfiSpamReason&) = default;
};

// One row of a message list; also a member row of a conversation.
struct FfiRow {
    std::int64_t id = 0;  // message id
    std::int64_t account_id = 0;
    std::int64_t thread_id = 0;
    std::int64_t date = 0;
    std::string from_name;
    std::string from_addr;
    std::string subject;
    std::string snippet;
    std::uint32_t flags = 0;  // flag bits as stored with the message
    bool has_attachments = false;
    std::uint8_t risk_level = 0;
    std::uint64_t risk_reasons = 0;
    FfiSpamBand spam_band = FfiSpamBand::Ham;
    std::optional<FfiSpamReason> spam_reason;
    std::uint32_t thread_count = 0;
    std::uint32_t thread_unread = 0;
    std::vector<std::string> participants;
    bool thread_has_attachments = false;
    bool thread_flagged = false;
    std::optional<std::string> new_sender_domain;  // set for a sender domain not seen before
    bool aux_flag = false;
    friend bool operator==(const FfiRow&, const FfiRow&) = default;
};

}  // namespace fm::ffi
