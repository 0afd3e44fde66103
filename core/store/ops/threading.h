// Which conversation (thread row) a message about to be stored joins: the
// Gmail conversation when the server names one, else the message-id chain of
// its headers looked up in the claimed ids (`thread_ref`), and only for
// replies and forwards that match nothing, a conversation with the same
// subject key active within two weeks. Headers that connect separate
// conversations merge them into the one with the lowest id.
//
// Writer thread only, inside a job.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/change_set.h"

namespace fm::store {

// At most the last 64 References entries are used: enough for any real
// chain, and it bounds the probes per message at 66.
inline constexpr std::size_t kMaxReferences = 64;
inline constexpr std::size_t kMaxThreadKeys = kMaxReferences + 2;
// The subject fallback looks this far either side of the message date.
inline constexpr std::int64_t kSubjectWindow = 1'209'600;

// White space trimmed, then every leading "<" and trailing ">" removed; the
// inner text is kept as it is ("<>" gives "").
std::string normalize_message_id(std::string_view text);
std::optional<std::string> normalize_optional_message_id(std::optional<std::string_view> text);
// Appends the normalised key unless it is empty or already in the list.
void push_thread_key(std::vector<std::string>& keys, std::string_view text);

struct ThreadInputs {
    std::optional<std::uint64_t> gm_thrid;
    std::optional<std::string_view> message_id;
    std::optional<std::string_view> in_reply_to;
    std::span<const std::string> references;  // header order
    std::string_view subject;
    std::int64_t date = 0;
};

// The thread keys of a message, in lookup order.
std::vector<std::string> thread_keys(const ThreadInputs& in);

namespace ops {

Expected<std::int64_t> resolve_thread(WriteCtx& ctx, std::int64_t account_id,
                                      const ThreadInputs& in);
// Moves thread `from` into `into` with its messages, claims and counters.
Expected<void> merge_thread(WriteCtx& ctx, std::int64_t into, std::int64_t from);

}  // namespace ops

}  // namespace fm::store
