// Pooled reads about single messages, their placement on the server, queued
// operations and small settings. Each runs in the reader frame
// (store/read_frame.h) on one pooled connection, without a transaction
// unless noted. Absent rows answer none (or an empty list), never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/id_set.h"
#include "store/op_payload.h"
#include "store/row_records.h"
#include "store/store.h"

namespace fm::store {

// The verified, decompressed bytes of a blob on `conn`; none when the row
// is gone.
Expected<std::optional<std::vector<std::uint8_t>>> blob_bytes(const Store& store, Connection& conn,
                                                              std::int64_t blob_id);

struct UnsubscribeIdentity {
    std::int64_t account_id = 0;
    std::optional<std::string> message_id_hdr;
    std::int64_t blob_id = 0;
    std::vector<std::uint8_t> blob_hash;
};
// The account, Message-ID and blob (with its stored hash) of a message; none
// when the message, its source or the blob row is missing.
Expected<std::optional<UnsubscribeIdentity>> unsubscribe_identity(Connection& conn,
                                                                  std::int64_t message_id);

// Where a message can be found on the server, per message of a list.
enum class LocationState : std::uint32_t { OnServer = 0, AwaitingUid = 1, NotOnServer = 2 };
struct ServerLocation {
    std::int64_t message_id = 0;
    LocationState state = LocationState::NotOnServer;
    std::uint32_t uid = 0;  // low 32 bits of the stored UID when OnServer, else 0
    std::optional<std::int64_t> mailbox_id;  // only from the best-copy lookup
    bool operator==(const ServerLocation&) const = default;
};
// The best server copy of each message (a UID first, then state 0, 2, any
// other, then the lowest mailbox); without a UID only an arriving (state 2)
// membership counts as waiting.
Expected<std::vector<ServerLocation>> best_server_locations(Connection& conn,
                                                            std::span<const std::int64_t> ids);
// The UID of each message in one folder; a membership without a UID waits
// when it is leaving or arriving.
Expected<std::vector<ServerLocation>> server_locations_in(Connection& conn, std::int64_t mailbox_id,
                                                          std::span<const std::int64_t> ids);
// The UID of each leaving membership in one folder.
Expected<std::vector<ServerLocation>> leaving_locations_in(Connection& conn,
                                                           std::int64_t mailbox_id,
                                                           std::span<const std::int64_t> ids);

namespace folders {
// The stored ns_prefix when set (the empty text included); otherwise, for a
// NULL or a missing account, the inbox path and delimiter when every other
// folder of the account lies below it, else "". Nothing is stored.
Expected<std::string> namespace_prefix(Connection& conn, std::int64_t account_id);
}  // namespace folders

}  // namespace fm::store

namespace fm::store::read {

Expected<std::vector<ServerLocation>> best_server_locations(const Store& store,
                                                            std::span<const std::int64_t> ids);
Expected<std::vector<ServerLocation>> server_locations_in(const Store& store,
                                                          std::int64_t mailbox_id,
                                                          std::span<const std::int64_t> ids);
Expected<std::vector<ServerLocation>> leaving_locations_in(const Store& store,
                                                           std::int64_t mailbox_id,
                                                           std::span<const std::int64_t> ids);

// ---- sources and facts ----

struct MessageFacts {
    std::int64_t account_id = 0;
    std::int64_t flags = 0;
    std::int64_t date = 0;
    std::int64_t size = 0;
    std::optional<std::string> message_id_hdr;
    std::optional<std::int64_t> blob_id;
    bool sent_locally = false;
};

Expected<std::optional<std::int64_t>> message_blob(const Store& store, std::int64_t message_id);
// The verified source; errors of the blob read (hash check, io, data key)
// are passed on unchanged.
Expected<std::optional<std::vector<std::uint8_t>>> message_source(const Store& store,
                                                                  std::int64_t message_id);
Expected<std::optional<MessageFacts>> message_facts(const Store& store, std::int64_t message_id);

struct RawSourcePrefix {
    std::vector<std::uint8_t> bytes;  // at most the limit
    std::uint64_t total_length = 0;   // the stored raw length
};
// The source cut to `limit` bytes. A source no longer than the limit is read
// whole and verified; a longer one is decoded only up to the limit (plain
// packed records streamed from the file, sealed ones opened first) and not
// verified.
Expected<std::optional<RawSourcePrefix>> raw_source(const Store& store, std::int64_t message_id,
                                                    std::uint64_t limit);
Expected<std::optional<std::vector<std::uint8_t>>> message_blob_bytes(const Store& store,
                                                                      std::int64_t message_id);

struct UnsubscribeSource {
    std::int64_t account_id = 0;
    std::optional<std::string> message_id_hdr;
    std::vector<std::uint8_t> blob_hash;
    std::vector<std::uint8_t> source;
};
Expected<std::optional<UnsubscribeSource>> unsubscribe_source(const Store& store,
                                                              std::int64_t message_id);

// ---- placement ----

struct Placement {
    std::int64_t mailbox_id = 0;
    std::optional<std::uint32_t> uid;
    std::int64_t state = 0;
};
struct MembershipState {
    std::optional<std::uint32_t> uid;
    std::int64_t state = 0;
};

// The membership to act on at the server: one with a UID first, then state
// 0 before 2 before any other, then the lowest mailbox id.
Expected<std::optional<Placement>> message_placement(const Store& store, std::int64_t message_id);
Expected<std::optional<MembershipState>> membership(const Store& store, std::int64_t mailbox_id,
                                                    std::int64_t message_id);
// Every UID the store accounts for in a mailbox (held or ignored),
// ascending, each once.
Expected<std::vector<std::uint32_t>> mailbox_uids(const Store& store, std::int64_t mailbox_id);
// The mailbox a message is shown in: the inbox first, trash, junk and all
// mail last, then the lowest id; hidden memberships never count.
Expected<std::optional<std::int64_t>> home_mailbox(const Store& store, std::int64_t message_id);
Expected<std::optional<MailboxRow>> mailbox(const Store& store, std::int64_t mailbox_id);
// Every server copy of a message (UID set), by mailbox.
Expected<std::vector<MessageUidRow>> message_uids(const Store& store, std::int64_t message_id);
// Up to `limit` messages waiting for the search index.
Expected<std::vector<IndexFeedRow>> index_pending(const Store& store, std::int64_t limit);

// ---- queued operations, settings, saved views, snoozes ----

struct PendingOpRecord {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::int64_t kind = 0;
    std::string payload;  // the stored JSON text, decoded by the caller
    std::int64_t created_at = 0;
    std::int64_t not_before = 0;
    std::int64_t attempts = 0;
    std::optional<std::int64_t> last_error_code;
};
struct SavedViewRow {
    std::int64_t id = 0;
    std::string name;
    std::string query;
    std::int64_t position = 0;
};

Expected<std::vector<PendingOpRecord>> pending_ops(const Store& store, std::int64_t account_id);
// One queued operation the push may run now.
struct RunnablePendingOp {
    std::optional<std::int64_t> group_id;
    WireOp op;
    std::int64_t op_id = 0;
    std::int64_t account_id = 0;
    std::int64_t created_at = 0;
    std::uint32_t attempts = 0;  // low 32 bits of the column
};
// The account's queued operations whose time has come (`not_before` <= now),
// whose blocker is gone and that no older FetchBody holds back, by id.
// Rows whose payload does not decode are left out (and stay queued).
Expected<std::vector<RunnablePendingOp>> runnable_pending_ops(const Store& store,
                                                              std::int64_t account_id,
                                                              std::int64_t now);
// The earliest not_before among the account's runnable operations.
Expected<std::optional<std::int64_t>> next_pending_due(const Store& store, std::int64_t account_id);
// 0 all mail, 1 contacts only, 2 none; 0 for no row or any other value.
Expected<std::uint8_t> notify_mode(const Store& store);
Expected<std::vector<SavedViewRow>> saved_views(const Store& store);
Expected<IdSet> snoozed_ids(const Store& store);
// The account's stored namespace prefix, or one derived around its inbox.
Expected<std::string> namespace_prefix(const Store& store, std::int64_t account_id);

// ---- small reads of the API and workers ----

// The highest id of correspondent_domain, 0 when empty: tells a cached
// domain list whether it is still current.
Expected<std::int64_t> correspondent_domain_watermark(const Store& store);
Expected<std::int64_t> mailbox_member_count(const Store& store, std::int64_t mailbox_id);
// The header block of the message's stored source; none without a source.
Expected<std::optional<std::vector<std::uint8_t>>> message_source_head(const Store& store,
                                                                       std::int64_t message_id);
// Messages of the account that no mailbox holds, in row order.
Expected<std::vector<std::int64_t>> orphan_messages(const Store& store, std::int64_t account_id);
Expected<std::optional<std::vector<std::uint8_t>>> blob_bytes(const Store& store,
                                                              std::int64_t blob_id);

Expected<std::vector<std::string>> correspondent_domains(const Store& store);
Expected<std::optional<std::int64_t>> next_attachment_retry(const Store& store, std::int64_t after);

}  // namespace fm::store::read

namespace fm::store {

struct UnsubscriptionRecord {
    std::int64_t account_id = 0;
    std::string list_key;
    std::int64_t method = 0;
    std::string target;
    std::optional<std::int64_t> message_id;
    std::int64_t created_at = 0;
};

// Inserts the row, or replaces method, target, message and time of the
// (account, list key) already there. Full durability.
ReplyReceiver<std::monostate> record_unsubscription(const Store& store, UnsubscriptionRecord record);
// Stores the new-mail notification mode (0, 1 or 2). Full durability.
ReplyReceiver<std::monostate> submit_set_notify_mode(const Store& store, std::uint8_t mode);

}  // namespace fm::store
