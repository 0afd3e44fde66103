// The seal state: which data key the store's sealed data belongs to. A data
// key offered later is accepted only when its key id matches what is stored;
// the first key offered to a store without sealed data is recorded.
//
// The row is "seal_state" id 1. Sealed items (blob_small.data and
// attachment_text.sealed of sealed rows, and the byte ranges of sealed pack
// records) all begin with "FMS1" and the 16-byte key id of the key that
// sealed them; the probe reads no further.
//
// The connection functions run on the connection they are given (a pooled
// reader or the writer's, inside a job); adopt_data_key only inside a writer
// job. adopt_key_on_open blocks its thread until the writer answers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "store/change_set.h"
#include "store/data_key.h"
#include "store/sqlite.h"
#include "store/writer_job.h"

namespace fm::store {

class Store;

using KeyId = std::array<std::uint8_t, DataKey::kKeyIdSize>;

// A sealed item: magic, key id, nonce 12, tag 16 at the least.
inline constexpr std::string_view kSealedItemMagic = "FMS1";
inline constexpr std::size_t kSealedItemMinimum = 48;

// The recorded key id; none without a row, for NULL, or for a blob that is
// not exactly 16 bytes.
Expected<std::optional<KeyId>> seal_key_id(Connection& conn);
// Whether any sealed item exists.
Expected<bool> has_sealed_data(Connection& conn);
// The key id in the first well-formed sealed item (small blobs, then
// attachment texts, then packed blobs read from `pack_directory`); none when
// there is none. Code 5 when the pack file cannot be read.
Expected<std::optional<KeyId>> probe_sealed_data(Connection& conn,
                                                 const std::filesystem::path& pack_directory);

// Accepts the offered key id `offered` and records it, or refuses it. With
// `expected` the caller names the recorded key it replaces; a replacement
// is allowed only while no sealed data exists. Refusals: code 2 "data key
// <hex> refused: <reason>".
Expected<void> adopt_data_key(WriteCtx& ctx, const KeyId& offered,
                              const std::optional<KeyId>& expected);

namespace seal {

// Code 2, no parameters: "data key " + hex(key id) + " refused: " + reason.
CoreError data_key_refused_error(const KeyId& key_id, std::string_view reason);

// The writer job that records the key id the core was opened with (no
// expected previous key). Submit with full durability.
StepFn<std::monostate> adopt_key_at_open(KeyId key_id);

// Called once by the core's construction: when no data key is installed,
// records the offered key's id through the job above, waits for the reply
// and then installs the key. A key already installed stays and the offered
// one is dropped. Only on threads that may block on a writer reply.
Expected<void> adopt_key_on_open(const Store& store, std::shared_ptr<const DataKey> key);

}  // namespace seal

}  // namespace fm::store
