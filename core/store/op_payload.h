// WireOp: one queued server operation as the `payload_json` column of
// `pending_op` keeps it, with its variant number in the row's `kind`. The
// queue's writers encode with encode_op_payload and every reader of the
// column decodes with decode_op_payload, so the form lives here only.
//
// Values only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "store/json/reader.h"

namespace fm::store {

namespace wire_op {

struct Flags {
    std::int64_t mailbox = 0;
    std::vector<std::int64_t> messages;
    std::uint32_t add = 0;
    std::uint32_t remove = 0;
    friend bool operator==(const Flags&, const Flags&) = default;
};
struct Move {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::vector<std::int64_t> messages;
    friend bool operator==(const Move&, const Move&) = default;
};
struct Labels {
    std::int64_t mailbox = 0;
    std::vector<std::int64_t> messages;
    std::vector<std::int64_t> add;
    std::vector<std::int64_t> remove;
    friend bool operator==(const Labels&, const Labels&) = default;
};
struct Expunge {
    std::int64_t mailbox = 0;
    std::vector<std::int64_t> messages;
    std::vector<std::int64_t> copies;  // copies a move made; empty for a plain removal
    friend bool operator==(const Expunge&, const Expunge&) = default;
};
struct Append {
    std::int64_t to = 0;
    std::int64_t message = 0;
    std::optional<std::pair<std::int64_t, std::int64_t>> source;
    friend bool operator==(const Append&, const Append&) = default;
};
struct FetchBody {
    std::int64_t message = 0;
    std::vector<std::int64_t> also;
    friend bool operator==(const FetchBody&, const FetchBody&) = default;
};
struct CreateMailbox {
    std::int64_t mailbox = 0;
    friend bool operator==(const CreateMailbox&, const CreateMailbox&) = default;
};
struct RenameMailbox {
    std::int64_t mailbox = 0;
    std::string from;
    std::string to;
    friend bool operator==(const RenameMailbox&, const RenameMailbox&) = default;
};
struct DeleteMailbox {
    std::int64_t mailbox = 0;
    std::string path;
    friend bool operator==(const DeleteMailbox&, const DeleteMailbox&) = default;
};

}  // namespace wire_op

// Variant order is the `kind` numbering: Flags 1 up to DeleteMailbox 9.
using WireOp = std::variant<wire_op::Flags, wire_op::Move, wire_op::Labels, wire_op::Expunge,
                            wire_op::Append, wire_op::FetchBody, wire_op::CreateMailbox,
                            wire_op::RenameMailbox, wire_op::DeleteMailbox>;

// The `kind` column value of the operation: 1 to 9.
std::int64_t op_kind(const WireOp& op);
// The tag value ("Flags" ... "DeleteMailbox").
std::string_view op_tag(const WireOp& op);

// The messages the operation refers to, which are the `pending_op_message`
// links of its row: the message list (Flags, Move, Labels); the messages
// then the copies (Expunge); the message then the source message (Append);
// the copies then the message (FetchBody); none for folder operations.
// Duplicates are kept; the link insert ignores them.
std::vector<std::int64_t> op_message_ids(const WireOp& op);

namespace actions {

std::string encode_op_payload(const WireOp& op);
// Code 1, "op payload: " followed by the reader's message.
Expected<WireOp> decode_op_payload(std::string_view text);

// The copies the operation ties to `message`: for an Expunge with one copy
// per message, the copies at the positions of `message`; for an Append whose
// source message is `message`, the appended message; for a FetchBody of
// `message`, its `also` list. Nothing otherwise.
std::vector<std::int64_t> op_copies_of(const WireOp& op, std::int64_t message);

}  // namespace actions

namespace json {
// The reader behind decode_op_payload, for callers and tests that want the
// bare message and position.
Result<WireOp> read_wire_op(std::string_view text);
}  // namespace json

}  // namespace fm::store
