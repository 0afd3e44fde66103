// The rule table's JSON columns: `conditions_json` (an array of
// RuleCondition) and `actions_json` (an array of RuleAction, each with an
// optional RuleTarget), and the three closed vocabularies they name. The rule
// store writes and loads them; a column that does not decode loads as an
// empty list.
//
// Values only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/json/reader.h"

namespace fm::store {

// Vocabularies in their fixed orders (the order of the unknown-variant list).
enum class RuleField : std::uint8_t {
    From, To, Cc, AnyRecipient, Subject, Body, HasAttachment, AttachmentName, AttachmentType,
    Size, Account, MailingList, SenderVip, SenderContact, IsInvoice,
};
enum class RuleOp : std::uint8_t {
    Contains, NotContains, Is, StartsWith, EndsWith, Domain, Greater, Less,
};
enum class RuleActionKind : std::uint8_t {
    Move, Copy, MarkRead, Flag, MarkUnread, Unflag, Archive, Trash, Junk, SkipNotification,
    SaveAttachments,
};

std::string_view rule_field_name(RuleField f);
std::string_view rule_op_name(RuleOp o);
// "move", "copy", ... "save_attachments".
std::string rule_action_kind_name(RuleActionKind k);

struct RuleTarget {
    std::int64_t account = 0;  // "a"
    std::string path;          // "p"
    friend bool operator==(const RuleTarget&, const RuleTarget&) = default;
};

struct RuleCondition {
    RuleField field = RuleField::From;  // "f"
    RuleOp op = RuleOp::Contains;       // "o"
    std::string text;                   // "t", written when not empty
    std::int64_t number = 0;            // "n", written when not 0
    friend bool operator==(const RuleCondition&, const RuleCondition&) = default;
};

struct RuleAction {
    RuleActionKind kind = RuleActionKind::Move;  // "k"
    std::optional<std::int64_t> mailbox;         // "m"
    std::optional<RuleTarget> target;            // "t"
    std::optional<std::int64_t> save_folder;     // "f"
    friend bool operator==(const RuleAction&, const RuleAction&) = default;
};

namespace rules {

std::string encode_conditions(std::span<const RuleCondition> conditions);
std::string encode_actions(std::span<const RuleAction> actions);

// Strict reads for callers that report the failure: code 1 with the reader's
// message and position.
Expected<std::vector<RuleCondition>> decode_conditions(std::string_view text);
Expected<std::vector<RuleAction>> decode_actions(std::string_view text);

// Reads of a loaded row: a text that does not decode gives the empty list.
std::vector<RuleCondition> conditions_from_column(std::string_view text);
std::vector<RuleAction> actions_from_column(std::string_view text);

}  // namespace rules

}  // namespace fm::store
