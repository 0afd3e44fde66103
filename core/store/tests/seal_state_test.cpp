#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "crypto/blake3.h"
#include "store/data_keys.h"
#include "store/database_key.h"
#include "store/sealed_form.h"
#include "store/seal_state.h"
#include "store/store.h"
#include "store/tests/store_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;
using testing::read_int;

std::shared_ptr<const DataKey> key_of(std::uint8_t fill) {
    std::vector<std::uint8_t> bytes(32, fill);
    auto key = crypto::data_key_from_slice(bytes);
    EXPECT_TRUE(key.has_value());
    return *key;
}

std::string hex_of(const KeyId& id) {
    return crypto::key_id_hex(id);
}

// A sealed item as the sealing code writes it, cut to `size` bytes.
std::string sealed_item_hex(const KeyId& id, std::size_t size = 60) {
    std::string hex = "464D5331" + hex_of(id);  // "FMS1"
    while (hex.size() < size * 2) hex += "ab";
    return hex.substr(0, size * 2);
}

class SealStateTest : public testing::StoreTest {
  protected:
    Store& store() {
        if (!store_) store_.emplace(open_store());
        return *store_;
    }
    void sql(const std::string& text) {
        auto r = exec_job(store(), text);
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    }
    Expected<void> adopt(const KeyId& offered, std::optional<KeyId> expected = std::nullopt) {
        auto reply = wait_reply_blocking(submit_durable<std::monostate>(
            store(), [offered, expected](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
                if (auto r = adopt_data_key(ctx, offered, expected); !r)
                    return fail(std::move(r.error()));
                return JobStep<std::monostate>::done({});
            }));
        if (!reply) return fail(std::move(reply.error()));
        return {};
    }
    std::optional<KeyId> recorded() {
        auto reader = read::acquire_reader(store());
        EXPECT_TRUE(reader.has_value());
        auto id = seal_key_id(reader->conn());
        EXPECT_TRUE(id.has_value());
        return id.value_or(std::nullopt);
    }
    void seal_small_blob(const std::string& item_hex) {
        sql("INSERT INTO blob_small (hash, raw_len, created_at, data, enc) VALUES (randomblob(32), 1, "
            "0, x'" + item_hex + "', 1)");
    }
    // One sealed pack record at offset 40 of pack 7, `item_hex` its stored bytes.
    void seal_packed_blob(const std::string& item_hex, std::int64_t length) {
        const auto path = store().directory() / std::string(kPackDirectoryName) / "7.spack";
        std::ofstream out(path, std::ios::binary);
        out << std::string(40, '\0');
        for (std::size_t i = 0; i + 1 < item_hex.size(); i += 2)
            out << static_cast<char>(std::stoi(item_hex.substr(i, 2), nullptr, 16));
        out.close();
        sql("INSERT INTO blob_pack (hash, pack, offset, length, raw_len, created_at, enc) VALUES "
            "(randomblob(32), 7, 40, " + std::to_string(length) + ", 1, 0, 1)");
    }

    std::optional<Store> store_;
};

TEST(DataKeys, KeyLengthOtherThan32IsRefusedNamingTheLength) {
    for (std::size_t n : {0u, 31u, 33u}) {
        std::vector<std::uint8_t> bytes(n, 1);
        auto key = crypto::data_key_from_slice(bytes);
        ASSERT_FALSE(key.has_value()) << n;
        EXPECT_EQ(key.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(key.error().message(), "data key of " + std::to_string(n) + " bytes");
    }
}

TEST(DataKeys, KeyIdAndIndexKeyArePinnedAndDistinct) {
    auto zero = key_of(0);
    // BLAKE3 derive-key of 32 zero bytes under each context (b3sum --derive-key).
    EXPECT_EQ(hex_of(zero->key_id()), "1d595cf4fde4159571ee6b094e1915a9");
    const auto index = crypto::derive_index_key(*zero);
    EXPECT_EQ(crypto::key_id_hex(std::span(index).first<16>()), "b9377de0b113ae2413625686a9106587");
    EXPECT_NE(kDataKeyIdContext, kDatabaseKeyContext);
    EXPECT_NE(kIndexKeyContext, kDatabaseKeyContext);

    EXPECT_EQ(key_of(0)->key_id(), zero->key_id());
    std::vector<std::uint8_t> one_bit(32, 0);
    one_bit[31] = 1;
    EXPECT_NE((*crypto::data_key_from_slice(one_bit))->key_id(), zero->key_id());

    auto fresh = crypto::generate_data_key();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ((*fresh)->key_id(), crypto::data_key_id((*fresh)->secret()));
}

TEST_F(SealStateTest, IndexKeyNeedsAKeyedFileAndALoadedKey) {
    auto key = key_of(3);
    EXPECT_FALSE(key_slot_is_set(store()));
    store().install_data_key(key);
    EXPECT_FALSE(index_key(store()).has_value()) << "plain database file";

    store().set_database_key(derive_database_key(*key));
    store().install_data_key(nullptr);
    EXPECT_TRUE(key_slot_is_set(store()));
    EXPECT_FALSE(index_key(store()).has_value()) << "no data key loaded";

    store().install_data_key(key);
    EXPECT_EQ(index_key(store()), crypto::derive_index_key(*key));
}

TEST_F(SealStateTest, PlaintextChosenReadsTheRowAndAMissingRowIsAnError) {
    EXPECT_EQ(read::plaintext_chosen(store()), false);
    sql("UPDATE seal_state SET plaintext_chosen = 1");
    EXPECT_EQ(read::plaintext_chosen(store()), true);
    sql("DELETE FROM seal_state");
    auto missing = read::plaintext_chosen(store());
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with("sqlite: ")) << missing.error().message();
}

TEST_F(SealStateTest, KeyIdsOfTheWrongLengthCountAsNotRecorded) {
    for (const char* blob : {"x'000102030405060708090a0b0c0d0e'", "x'000102030405060708090a0b0c0d0e0f10'",
                             "NULL"}) {
        sql(std::string("UPDATE seal_state SET key_id = ") + blob);
        EXPECT_EQ(recorded(), std::nullopt) << blob;
    }
    sql("DELETE FROM seal_state");
    EXPECT_EQ(recorded(), std::nullopt);
}

TEST_F(SealStateTest, AdoptionRecordsKeepsReplacesAndRefuses) {
    const KeyId a = key_of(1)->key_id();
    const KeyId b = key_of(2)->key_id();

    ASSERT_TRUE(adopt(a).has_value());
    EXPECT_EQ(recorded(), a);
    sql("UPDATE seal_state SET recovery = x'01', recovery_at = 5");

    // The recorded key again: nothing written, the recovery record stays.
    ASSERT_TRUE(adopt(a).has_value());
    EXPECT_EQ(read_int(store(), "SELECT recovery_at FROM seal_state"), 5);

    auto other = adopt(b);
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error().code(), ErrorCode::InvalidArgument);
    EXPECT_TRUE(other.error().params().empty());
    EXPECT_EQ(other.error().message(),
              "data key " + hex_of(b) + " refused: the store is sealed with another key");
    EXPECT_EQ(adopt(b, b).error().message(),
              "data key " + hex_of(b) + " refused: the store is sealed with another key");

    // Naming the recorded key replaces it while nothing is sealed.
    ASSERT_TRUE(adopt(b, a).has_value());
    EXPECT_EQ(recorded(), b);
    EXPECT_EQ(read_int(store(), "SELECT recovery_at IS NULL AND recovery IS NULL FROM seal_state"), 1);

    seal_small_blob(sealed_item_hex(b));
    EXPECT_EQ(adopt(a, b).error().message(),
              "data key " + hex_of(a) + " refused: data is sealed with the recorded key");
    EXPECT_EQ(recorded(), b);
}

TEST_F(SealStateTest, WithoutARecordedKeyTheSealedDataDecides) {
    const KeyId a = key_of(1)->key_id();
    const KeyId b = key_of(2)->key_id();
    sql("DELETE FROM seal_state");  // no row at all: adoption creates it
    // Short and magic-less items are passed over; the pack record decides.
    seal_small_blob(sealed_item_hex(b, 47));
    sql("INSERT INTO attachment_text (attachment_id, bytes, pages, sealed) VALUES (1, 0, 0, x'" +
        std::string(120, 'c') + "')");
    seal_packed_blob(sealed_item_hex(a), 60);

    auto reader = read::acquire_reader(store());
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(has_sealed_data(reader->conn()), true);
    auto probed =
        probe_sealed_data(reader->conn(), store().directory() / std::string(kPackDirectoryName));
    ASSERT_TRUE(probed.has_value());
    EXPECT_EQ(*probed, std::optional<KeyId>(a));

    EXPECT_EQ(adopt(b).error().message(),
              "data key " + hex_of(b) + " refused: data is sealed with another key");
    ASSERT_TRUE(adopt(a).has_value());
    EXPECT_EQ(recorded(), a);
}

TEST_F(SealStateTest, APackRangePastTheFileEndIsAnIoError) {
    seal_packed_blob(sealed_item_hex(key_of(1)->key_id()), 500);
    auto reader = read::acquire_reader(store());
    ASSERT_TRUE(reader.has_value());
    auto probed = probe_sealed_data(reader->conn(), store().directory() / std::string(kPackDirectoryName));
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error().code(), ErrorCode::Io);
    EXPECT_EQ(probed.error().message(), "io: failed to fill whole buffer");
}

TEST_F(SealStateTest, AdoptKeyOnOpenInstallsOnceAndKeepsTheFirstKey) {
    auto first = key_of(1);
    ASSERT_TRUE(seal::adopt_key_on_open(store(), first).has_value());
    EXPECT_EQ(store().current_data_key(), first);
    EXPECT_EQ(recorded(), first->key_id());

    // Another key while one is installed: kept as it is, nothing written.
    sql("UPDATE seal_state SET key_id = NULL");
    ASSERT_TRUE(seal::adopt_key_on_open(store(), key_of(2)).has_value());
    EXPECT_EQ(store().current_data_key(), first);
    EXPECT_EQ(recorded(), std::nullopt);
}

TEST_F(SealStateTest, AdoptKeyOnOpenRefusedLeavesTheSlotEmpty) {
    sql("UPDATE seal_state SET key_id = x'" + hex_of(key_of(1)->key_id()) + "'");
    auto refused = seal::adopt_key_on_open(store(), key_of(2));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().ends_with("refused: the store is sealed with another key"));
    EXPECT_EQ(store().current_data_key(), nullptr);
}

}  // namespace
}  // namespace fm::store
