// Pooled reads that turn one identifier into another (thread ids, the
// message at a UID, own addresses), the enabled switch of an account, and
// the correspondent signals: affinity scores and the known-address tests.
// Addresses are trimmed and lower-cased with ICU (unicode_lower) before any
// comparison; SQL never folds case here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace fm::store {

// The trimmed, ICU-lower-cased form every address test compares.
std::string fold_address(std::string_view address);
// Every address folded, empty ones dropped, each once (first-seen order).
std::vector<std::string> fold_address_set(std::span<const std::string> addresses);

// A VIP, an address of the system address book (both from the known-address
// cache), or an address the user wrote to (sent_count above 0). On a
// connection.
Expected<bool> is_known_correspondent(KnownAddressCache& cache, Connection& conn,
                                      std::string_view address);

// True when an account or a sender identity has the address (both sides
// folded). On a connection.
Expected<bool> is_own_address(Connection& conn, std::string_view address);

struct IdentityRecord {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string name;
    std::string address;
    std::optional<std::string> reply_to;
    std::optional<std::int64_t> signature_id;
    bool is_default = false;
    bool operator==(const IdentityRecord&) const = default;
};
// Maps "id, account_id, name, address, reply_to, signature_id, is_default".
Expected<IdentityRecord> identity_from_row(const Statement& s);
// The account's default identity, else its lowest; without an account, a
// default of the lowest account that has one, else the lowest identity of
// the lowest account. None when there is no row.
Expected<std::optional<IdentityRecord>> default_identity(Connection& conn,
                                                         std::optional<std::int64_t> account_id);

// Affinity of one contact_stat row at `now`: ln(r + 2s + 1) weighted by
// 0.5 / (years + 1) + 0.5, negative counts and future contacts as 0.
float affinity_score(std::int64_t sent, std::int64_t received, std::int64_t last_contact,
                     std::int64_t now);

}  // namespace fm::store

namespace fm::store::read {

inline constexpr std::int64_t kAffinityRowLimit = 20'000;

// (message id, thread id) for each given id that has a row, in the given
// order (repeats repeated). One statement with the ids written as integers.
Expected<std::vector<std::pair<std::int64_t, std::int64_t>>> message_thread_ids(
    const Store& store, std::span<const std::int64_t> ids);
Expected<std::optional<std::int64_t>> message_at_uid(const Store& store, std::int64_t mailbox_id,
                                                     std::uint32_t uid);
Expected<bool> is_own_address(const Store& store, std::string_view address);
Expected<std::optional<IdentityRecord>> default_identity(const Store& store,
                                                         std::optional<std::int64_t> account_id);
// A missing account reads as enabled.
Expected<bool> account_enabled(const Store& store, std::int64_t account_id);

// Address -> affinity in (0, 1], from the 20,000 strongest rows; `now` in
// Unix seconds (the clock when not given).
Expected<std::unordered_map<std::string, float>> correspondent_affinity(
    const Store& store, std::optional<std::int64_t> now = std::nullopt);
Expected<bool> is_vip(const Store& store, std::string_view address);
// A VIP, an address of the system address book, or one written to at least
// once.
Expected<bool> is_known_correspondent(const Store& store, std::string_view address);

// (address, name) of every VIP, by address.
Expected<std::vector<std::pair<std::string, std::string>>> vips(const Store& store);

}  // namespace fm::store::read

namespace fm::store {

// The settings-sync change of one VIP mark: entity 5 keyed by the address, a
// put with {"name": the stored name, "since": the job's time} or a delete.
struct VipSyncChange {
    static constexpr std::uint8_t kEntity = 5;
    std::string key;
    bool deletion = false;
    std::optional<std::string> value;  // JSON text, puts only
    friend bool operator==(const VipSyncChange&, const VipSyncChange&) = default;
};

// Inside the writer job: marks or unmarks the folded address as a VIP (a new
// VIP takes the name the sender statistics know, an existing one is left as
// it is), raises the contacts flag and answers the settings-sync change.
Expected<VipSyncChange> write_vip(WriteCtx& ctx, const std::string& address, bool add);

// Marks (`add`) or unmarks an address as a VIP. The address is folded first;
// an empty one fails with code 2 "empty address" (param "field" = "address")
// and submits nothing. Full durability.
ReplyReceiver<std::monostate> set_vip(const Store& store, std::string_view address, bool add);

// Replaces the system address book's addresses (folded, empty ones skipped,
// repeats once) in one job.
ReplyReceiver<std::monostate> set_contact_addresses(const Store& store,
                                                    std::span<const std::string> addresses);
// Replaces the contact addresses with those of the cards (folded as above)
// and then, in the same job, the store's held cards (as given, one more
// version). A failed job leaves both as they were.
ReplyReceiver<std::monostate> submit_contact_addresses(const Store& store,
                                                       std::vector<ContactCard> cards);

}  // namespace fm::store
