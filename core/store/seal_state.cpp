#include "store/seal_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "store/pack_file.h"
#include "store/pack_writer.h"
#include "store/sealed_form.h"
#include "store/store.h"

namespace fm::store {
namespace {

constexpr std::size_t kKeyIdOffset = kSealedItemMagic.size();
constexpr std::size_t kProbeBytes = kKeyIdOffset + DataKey::kKeyIdSize;

// The key id of a well-formed sealed item; none for anything else.
std::optional<KeyId> sealed_item_key(std::span<const std::uint8_t> item, std::uint64_t length) {
    if (length < kSealedItemMinimum || item.size() < kProbeBytes) return std::nullopt;
    if (!std::equal(kSealedItemMagic.begin(), kSealedItemMagic.end(), item.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
        return std::nullopt;
    }
    KeyId id{};
    std::copy_n(item.begin() + kKeyIdOffset, id.size(), id.begin());
    return id;
}

// Probes the first row of `sql` (one blob column) for a sealed item.
Expected<std::optional<KeyId>> probe_column(Connection& conn, std::string_view sql) {
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row || (*stmt)->is_null(0)) return std::optional<KeyId>();
    const auto item = (*stmt)->blob(0);
    return sealed_item_key(item, item.size());
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

CoreError errno_error(int err) {
    return io_error(std::strerror(err));
}

// Reads the head of the stored bytes of one sealed pack record. The whole
// range must lie inside the file, but only its first bytes are read: they
// are all the probe looks at, and a stored blob may be gigabytes long.
Expected<std::optional<KeyId>> probe_pack_record(const std::filesystem::path& pack_directory,
                                                 std::int64_t pack, std::int64_t offset,
                                                 std::int64_t stored_length) {
    const std::uint64_t length = stored_length < 0 ? 0 : static_cast<std::uint64_t>(stored_length);
    if (pack < 0 || pack > UINT32_MAX || offset < 0) return std::optional<KeyId>();
    const auto path = pack_file_path(pack_directory, true, static_cast<std::uint32_t>(pack));
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(errno_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto start = static_cast<std::uint64_t>(offset);
    if (start > size || length > size - start) return fail(io_error("failed to fill whole buffer"));
    std::array<std::uint8_t, kProbeBytes> head{};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, head.size()));
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd.get(), head.data() + got, want - got,
                                  static_cast<off_t>(start + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        if (n == 0) return fail(io_error("failed to fill whole buffer"));
        got += static_cast<std::size_t>(n);
    }
    return sealed_item_key(std::span<const std::uint8_t>(head.data(), got), length);
}

Expected<void> record_key(Connection& conn, const KeyId& key_id) {
    if (auto r = conn.exec_cached("INSERT OR IGNORE INTO seal_state (id) VALUES (1)"); !r)
        return fail(std::move(r.error()));
    auto stmt = conn.cached(
        "UPDATE seal_state SET key_id = ?1,\n"
        "recovery = CASE WHEN key_id IS ?1 THEN recovery END,\n"
        "recovery_at = CASE WHEN key_id IS ?1 THEN recovery_at END\n"
        "WHERE id = 1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind_blob(1, key_id);
    auto done = (*stmt)->run();
    if (!done) return fail(std::move(done.error()));
    return {};
}

}  // namespace

Expected<std::optional<KeyId>> seal_key_id(Connection& conn) {
    auto stmt = conn.cached("SELECT key_id FROM seal_state WHERE id = 1");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row || (*stmt)->is_null(0)) return std::optional<KeyId>();
    const auto bytes = (*stmt)->blob(0);
    if (bytes.size() != DataKey::kKeyIdSize) return std::optional<KeyId>();
    KeyId id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

Expected<bool> has_sealed_data(Connection& conn) {
    auto stmt = conn.cached(
        "SELECT EXISTS(SELECT 1 FROM blob_small WHERE enc = 1)\n"
        "OR EXISTS(SELECT 1 FROM blob_pack WHERE enc = 1)\n"
        "OR EXISTS(SELECT 1 FROM attachment_text WHERE sealed IS NOT NULL)");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(sqlite_error("Query returned no rows"));
    return (*stmt)->int64(0) != 0;
}

Expected<std::optional<KeyId>> probe_sealed_data(Connection& conn,
                                                 const std::filesystem::path& pack_directory) {
    for (std::string_view sql : {"SELECT data FROM blob_small WHERE enc = 1 LIMIT 1",
                                 "SELECT sealed FROM attachment_text WHERE sealed IS NOT NULL "
                                 "LIMIT 1"}) {
        auto found = probe_column(conn, sql);
        if (!found || *found) return found;
    }
    auto stmt = conn.cached("SELECT pack, offset, length FROM blob_pack WHERE enc = 1 LIMIT 1");
    if (!stmt) return fail(std::move(stmt.error()));
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<KeyId>();
    const std::int64_t pack = (*stmt)->int64(0);
    const std::int64_t offset = (*stmt)->int64(1);
    const std::int64_t length = (*stmt)->int64(2);
    (*stmt)->reset();
    return probe_pack_record(pack_directory, pack, offset, length);
}

Expected<void> adopt_data_key(WriteCtx& ctx, const KeyId& offered,
                              const std::optional<KeyId>& expected) {
    auto recorded = seal_key_id(ctx.conn);
    if (!recorded) return fail(std::move(recorded.error()));
    if (*recorded) {
        if (**recorded == offered) return {};
        if (!expected || *expected != **recorded)
            return fail(seal::data_key_refused_error(offered, "the store is sealed with another key"));
        auto sealed = has_sealed_data(ctx.conn);
        if (!sealed) return fail(std::move(sealed.error()));
        if (*sealed)
            return fail(seal::data_key_refused_error(offered, "data is sealed with the recorded key"));
        return record_key(ctx.conn, offered);
    }
    auto sealed = has_sealed_data(ctx.conn);
    if (!sealed) return fail(std::move(sealed.error()));
    if (*sealed) {
        auto probed = probe_sealed_data(ctx.conn, ctx.pack_writer.directory());
        if (!probed) return fail(std::move(probed.error()));
        if (!*probed || **probed != offered)
            return fail(seal::data_key_refused_error(offered, "data is sealed with another key"));
    }
    return record_key(ctx.conn, offered);
}

namespace seal {

CoreError data_key_refused_error(const KeyId& key_id, std::string_view reason) {
    return CoreError(ErrorCode::InvalidArgument,
                     "data key " + crypto::key_id_hex(key_id) + " refused: " + std::string(reason));
}

StepFn<std::monostate> adopt_key_at_open(KeyId key_id) {
    return [key_id](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
        if (auto r = adopt_data_key(ctx, key_id, std::nullopt); !r)
            return fail(std::move(r.error()));
        return JobStep<std::monostate>::done({});
    };
}

Expected<void> adopt_key_on_open(const Store& store, std::shared_ptr<const DataKey> key) {
    if (store.current_data_key()) return {};
    auto reply = wait_reply_blocking(submit_durable<std::monostate>(store, adopt_key_at_open(key->key_id())));
    if (!reply) return fail(std::move(reply.error()));
    store.install_data_key(std::move(key));
    return {};
}

}  // namespace seal

}  // namespace fm::store
