#include "store/pack_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/secure.h"
#include "store/blob.h"
#include "store/blob_front.h"
#include "store/sealed_form.h"

namespace fm::store {
namespace {

CoreError errno_io(int err) {
    return io_error(std::strerror(err));
}

CoreError hash_mismatch(std::int64_t id) {
    return CoreError::internal("blob " + std::to_string(id) + " failed hash check");
}

// pread until `out` is full; an early end of file is an error.
Expected<void> read_exact_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    while (!out.empty()) {
        const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_io(errno));
        }
        if (n == 0) return fail(io_error("unexpected end of pack file"));
        out = out.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

StoredBlob from_row(BlobRow&& row) {
    StoredBlob b;
    if (auto* s = std::get_if<SmallBlobRow>(&row)) {
        b.kind = StoredBlob::Kind::Inline;
        b.hash = s->hash;
        b.raw_len = s->raw_len;
        b.sealed = s->enc;
        b.length = s->data.size();
        b.bytes = std::move(s->data);
    } else {
        const auto& p = std::get<PackedBlobRow>(row);
        b.kind = StoredBlob::Kind::PackRange;
        b.pack = p.pack;
        b.offset = p.offset;
        b.length = p.length;
        b.hash = p.hash;
        b.raw_len = p.raw_len;
        b.sealed = p.enc;
    }
    return b;
}

}  // namespace

PackHandle::~PackHandle() {
    if (fd_ >= 0) ::close(fd_);
}

Expected<std::shared_ptr<PackHandle>> PackReader::open_pack_file(bool sealed, std::uint32_t pack,
                                                                 bool* not_found) {
    if (not_found != nullptr) *not_found = false;
    std::lock_guard lock(mutex_);
    if (auto it = handles_.find({sealed, pack}); it != handles_.end()) return it->second;
    const auto path = pack_file_path(directory_, sealed, pack);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (not_found != nullptr) *not_found = err == ENOENT;
        return fail(errno_io(err));
    }
    auto handle = std::make_shared<PackHandle>(fd);
    handles_[{sealed, pack}] = handle;
    return handle;
}

void PackReader::forget_pack_file(bool sealed, std::uint32_t pack) {
    std::shared_ptr<PackHandle> dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find({sealed, pack});
        if (it == handles_.end()) return;
        dropped = std::move(it->second);
        handles_.erase(it);
    }
    // Closed outside the lock, or later by the last read that still holds it.
}

bool PackReader::pack_handle_cached(bool sealed, std::uint32_t pack) const {
    std::lock_guard lock(mutex_);
    return handles_.contains({sealed, pack});
}

bool PackReader::pack_in_use(bool sealed, std::uint32_t pack) const {
    std::lock_guard lock(mutex_);
    auto it = handles_.find({sealed, pack});
    return it != handles_.end() && it->second.use_count() > 1;
}

Expected<std::vector<std::uint8_t>> PackReader::read_pack_range(bool sealed, std::uint32_t pack,
                                                                std::uint64_t offset,
                                                                std::uint64_t length,
                                                                bool* not_found) {
    auto handle = open_pack_file(sealed, pack, not_found);
    if (!handle) return fail(std::move(handle.error()));
    struct stat st {};
    if (::fstat((*handle)->fd(), &st) != 0) return fail(errno_io(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A damaged row must not make us allocate what the file cannot hold.
    if (offset > size || length > size - offset) {
        return fail(io_error("blob range past the end of pack file"));
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    if (auto r = read_exact_at((*handle)->fd(), out, offset); !r) return fail(std::move(r.error()));
    return out;
}

Expected<std::optional<StoredBlob>> load_stored_blob(PackReader& reader, Connection& conn,
                                                     std::int64_t id) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto row = load_blob(conn, id);
        if (!row) return fail(std::move(row.error()));
        if (!*row) return std::optional<StoredBlob>();
        StoredBlob blob = from_row(std::move(**row));
        if (blob.kind == StoredBlob::Kind::Inline)
            return std::optional<StoredBlob>(std::move(blob));
        bool gone = false;
        auto bytes =
            reader.read_pack_range(blob.sealed, blob.pack, blob.offset, blob.length, &gone);
        if (bytes) {
            blob.bytes = std::move(*bytes);
            return std::optional<StoredBlob>(std::move(blob));
        }
        // The pack went away under us (compaction moved the row and deleted
        // it): drop the handle and look at the row again, once.
        if (attempt == 0 && gone) {
            reader.forget_pack_file(blob.sealed, blob.pack);
            continue;
        }
        return fail(std::move(bytes.error()));
    }
    return fail(io_error("pack file missing"));
}

Expected<std::vector<std::uint8_t>> open_sealed_blob(const PackReader& reader,
                                                     const StoredBlob& blob,
                                                     std::vector<std::uint8_t> bytes) {
    if (!blob.sealed) return bytes;
    const auto key = reader.data_key();
    if (!key) return fail(data_key_not_loaded_error());
    return crypto::open(*key, crypto::SealBinding::blob(blob.hash), std::move(bytes));
}

Expected<std::optional<std::vector<std::uint8_t>>> read_blob(PackReader& reader, Connection& conn,
                                                             std::int64_t id) {
    auto stored = load_stored_blob(reader, conn, id);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return std::optional<std::vector<std::uint8_t>>();
    auto frame = open_sealed_blob(reader, **stored, std::move((*stored)->bytes));
    if (!frame) return fail(std::move(frame.error()));
    auto raw = decompress_frame(*frame, (*stored)->raw_len);
    if (!raw) return fail(std::move(raw.error()));
    const auto digest = fm::crypto::blake3_hash(*raw);
    if (!fm::crypto::constant_time_equal(digest, (*stored)->hash)) return fail(hash_mismatch(id));
    return std::optional<std::vector<std::uint8_t>>(std::move(*raw));
}

namespace {

std::optional<MessageHead> as_head(blob::HeaderBlock block) {
    if (!block) return std::nullopt;
    const std::size_t length = block->size();
    return MessageHead{std::move(*block), length};
}

}  // namespace

Expected<std::optional<MessageHead>> read_message_head(PackReader& reader, Connection& conn,
                                                       std::int64_t id) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto row = load_blob(conn, id);
        if (!row) return fail(std::move(row.error()));
        if (!*row) return std::optional<MessageHead>();
        Expected<blob::HeaderBlock> block = blob::HeaderBlock();
        if (auto* small = std::get_if<SmallBlobRow>(&**row)) {
            StoredBlob stored;
            stored.hash = small->hash;
            stored.sealed = small->enc;
            auto frame = open_sealed_blob(reader, stored, std::move(small->data));
            if (!frame) return fail(std::move(frame.error()));
            block = blob::header_block_from_bytes(*frame);
        } else if (const auto& packed = std::get<PackedBlobRow>(**row); !packed.enc) {
            // Plain records are decoded straight from the file, 16 KiB at a
            // time, so a large message costs no more than its header.
            bool gone = false;
            auto handle = reader.open_pack_file(false, packed.pack, &gone);
            if (!handle) {
                // Compaction moved the row and deleted the pack: look again.
                if (attempt == 0 && gone) {
                    reader.forget_pack_file(false, packed.pack);
                    continue;
                }
                return fail(std::move(handle.error()));
            }
            const std::uint64_t end =
                packed.offset + std::min(packed.length, UINT64_MAX - packed.offset);
            block = blob::header_block_from_pack(**handle, packed.offset, end);
        } else {
            auto stored = load_stored_blob(reader, conn, id);
            if (!stored) return fail(std::move(stored.error()));
            if (!*stored) return std::optional<MessageHead>();
            auto frame = open_sealed_blob(reader, **stored, std::move((*stored)->bytes));
            if (!frame) return fail(std::move(frame.error()));
            block = blob::header_block_from_bytes(*frame);
        }
        if (!block) return fail(std::move(block.error()));
        return as_head(std::move(*block));
    }
    return fail(io_error("pack file missing"));
}

Expected<std::optional<std::vector<std::uint8_t>>> read_message_header_bytes(PackReader& reader,
                                                                             Connection& conn,
                                                                             std::int64_t id) {
    auto head = read_message_head(reader, conn, id);
    if (!head) return fail(std::move(head.error()));
    if (!*head) return std::optional<std::vector<std::uint8_t>>();
    (*head)->bytes.resize((*head)->header_length);
    return std::optional<std::vector<std::uint8_t>>(std::move((*head)->bytes));
}

}  // namespace fm::store
