#include "store/seal_reads.h"

#include "store/read_frame.h"
#include "store/change_set.h"
#include "store/store.h"

namespace fm::store::read {

Expected<SealStatus> seal_state(const Store& store) {
    const std::filesystem::path packs = store.directory() / kPackDirectoryName;
    return with_reader(store, [&](Connection& conn) -> Expected<SealStatus> {
        SealStatus status;
        std::optional<KeyId> recorded;
        {
            auto stmt = conn.prepare("SELECT key_id, recovery_at, recovery FROM seal_state WHERE id = 1");
            if (!stmt) return fail(std::move(stmt.error()));
            auto row = stmt->step();
            if (!row) return fail(std::move(row.error()));
            if (*row) {
                if (!stmt->is_null(0)) {
                    const auto bytes = stmt->blob(0);
                    if (bytes.size() == KeyId{}.size()) {
                        recorded.emplace();
                        std::copy(bytes.begin(), bytes.end(), recorded->begin());
                    }
                }
                if (!stmt->is_null(1) && !stmt->is_null(2)) status.recovery_at = stmt->int64(1);
            }
        }
        status.key_id_recorded = recorded.has_value();
        auto sealed = has_sealed_data(conn);
        if (!sealed) return fail(std::move(sealed.error()));
        status.has_sealed_data = *sealed;
        if (recorded) {
            status.sealed_key_id = recorded;
        } else if (status.has_sealed_data) {
            auto probed = probe_sealed_data(conn, packs);
            if (!probed) return fail(std::move(probed.error()));
            status.sealed_key_id = *probed;
        }
        status.key_loaded = store.current_data_key() != nullptr;
        return status;
    });
}

Expected<std::optional<std::vector<std::uint8_t>>> recovery_blob(const Store& store) {
    using Answer = std::optional<std::vector<std::uint8_t>>;
    return with_reader(store, [](Connection& conn) -> Expected<Answer> {
        auto stmt = conn.prepare("SELECT recovery FROM seal_state WHERE id = 1");
        if (!stmt) return fail(std::move(stmt.error()));
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row || stmt->is_null(0)) return Answer{};
        const auto bytes = stmt->blob(0);
        return Answer(std::in_place, bytes.begin(), bytes.end());
    });
}

}  // namespace fm::store::read

namespace fm::store::seal {

StepFn<std::monostate> record_plaintext_choice(bool plaintext) {
    return [plaintext](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
        auto stmt = ctx.conn.prepare("UPDATE seal_state SET plaintext_chosen = ?1 WHERE id = 1");
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        stmt->bind(1, plaintext ? 1 : 0);
        auto done = stmt->step();
        if (!done) return std::unexpected(std::move(done.error()));
        return JobStep<std::monostate>::done(std::monostate{});
    };
}

}  // namespace fm::store::seal
