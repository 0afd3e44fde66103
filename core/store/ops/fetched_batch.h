// The writer job that stores a fetched batch of one folder: every message
// matched or stored (apply_fetched_header), the sender domains of the stored
// messages counted, and after the last message the UIDs to ignore and the
// folder's new synchronisation state. A sliced job: each call stores up to
// its budget of messages (at least one) and keeps its position and outputs
// for the next call.
//
// Spam and rule handling of new mail belong to the rules; until they are
// built the new-mail switch has no effect.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "store/ops/fetched.h"
#include "store/ops/flags.h"
#include "store/order.h"
#include "store/store.h"

namespace fm::store {

struct FetchedBatch {
    std::int64_t folder_id = 0;
    std::vector<FetchedHeader> messages;  // batch order; position = index
    bool new_mail = false;
    std::vector<std::uint64_t> spam_positions;
    std::vector<order::DomainMark> domains;  // any order; sorted by the job
    std::vector<std::uint32_t> ignore_uids;
    std::optional<MailboxSyncState> sync_state;
};

struct FetchedBatchResult {
    std::vector<std::int64_t> stored_ids;  // batch order
    std::vector<std::int64_t> junk_ids;
    std::uint64_t rule_actions = 0;
};

// The job's state between calls; `step` is one call with its budget.
class FetchedBatchJob {
  public:
    explicit FetchedBatchJob(FetchedBatch batch);
    Expected<JobStep<FetchedBatchResult>> step(WriteCtx& ctx, std::uint64_t budget);

  private:
    FetchedBatch batch_;
    std::size_t position_ = 0;
    std::optional<std::int64_t> first_new_id_;
    FetchedBatchResult out_;
};

namespace ops {
ReplyReceiver<FetchedBatchResult> store_fetched_batch(const Store& store, FetchedBatch batch);
}  // namespace ops

}  // namespace fm::store
