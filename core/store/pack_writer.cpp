#include "store/pack_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "store/sqlite.h"

namespace fm::store {
namespace {

constexpr mode_t kPackDirectoryMode = 0700;
constexpr mode_t kPackFileMode = 0600;

CoreError errno_error(int err) {
    return io_error(std::strerror(err));
}

// Writes all of `bytes` at `offset`; answers errno on failure.
int write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

}  // namespace

Expected<PackWriter> PackWriter::open(std::filesystem::path directory) {
    std::error_code ec;
    std::filesystem::create_directories(directory.parent_path(), ec);
    if (ec) return fail(io_error(ec.message()));
    if (::mkdir(directory.c_str(), kPackDirectoryMode) != 0 && errno != EEXIST) {
        return fail(errno_error(errno));
    }
    // An older directory may have been created with the default mode; the
    // packs hold mail, so other users get no way in.
    if (::chmod(directory.c_str(), kPackDirectoryMode) != 0) return fail(errno_error(errno));
    return PackWriter(std::move(directory));
}

PackWriter::PackWriter(PackWriter&& other) noexcept
    : directory_(std::move(other.directory_)),
      key_source_(std::move(other.key_source_)),
      packs_(other.packs_),
      leases_(other.leases_),
      written_(other.written_),
      created_(other.created_) {
    for (auto& p : other.packs_) p.fd = -1;
}

PackWriter& PackWriter::operator=(PackWriter&& other) noexcept {
    if (this != &other) {
        close_all();
        directory_ = std::move(other.directory_);
        key_source_ = std::move(other.key_source_);
        packs_ = other.packs_;
        leases_ = other.leases_;
        written_ = other.written_;
        created_ = other.created_;
        for (auto& p : other.packs_) p.fd = -1;
    }
    return *this;
}

PackWriter::~PackWriter() {
    close_all();
}

void PackWriter::close_all() {
    for (auto& p : packs_) {
        if (p.fd >= 0) {
            if (p.dirty) (void)::fsync(p.fd);
            ::close(p.fd);
        }
        p = OpenPack{};
    }
}

Expected<void> PackWriter::sync_written() {
    for (auto& p : packs_) {
        if (p.fd >= 0 && p.dirty) {
            if (auto r = full_sync_fd(p.fd); !r) return r;
            p.dirty = false;
        }
    }
    if (created_) {
        if (auto r = sync_directory(directory_); !r) return r;
    }
    written_ = false;
    created_ = false;
    return {};
}

Expected<void> PackWriter::open_number(bool sealed, std::uint32_t number) {
    const auto path = pack_file_path(directory_, sealed, number);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPackFileMode);
    if (fd < 0) return fail(errno_error(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(errno_error(err));
    }
    OpenPack& slot = packs_[sealed ? 1 : 0];
    if (slot.fd >= 0) ::close(slot.fd);
    slot = OpenPack{fd, number, static_cast<std::uint64_t>(st.st_size), false};
    created_ = true;
    return {};
}

Expected<PackWriter::OpenPack*> PackWriter::current(bool sealed) {
    OpenPack& slot = packs_[sealed ? 1 : 0];
    if (slot.fd >= 0) return &slot;
    auto numbers = list_pack_files(directory_, sealed);
    if (!numbers) return fail(std::move(numbers.error()));
    const std::uint32_t newest = numbers->empty() ? 0 : numbers->back();
    if (auto r = open_number(sealed, newest); !r) return fail(std::move(r.error()));
    return &slot;
}

Expected<void> PackWriter::rotate_if_full(bool sealed, std::uint64_t record_length) {
    auto cur = current(sealed);
    if (!cur) return fail(std::move(cur.error()));
    OpenPack& p = **cur;
    if (p.size == 0 || p.size + record_length <= kPackSizeLimit) return {};
    if (p.dirty) {
        if (auto r = full_sync_fd(p.fd); !r) return r;
        p.dirty = false;
    }
    if (p.number == UINT32_MAX) return fail(io_error("no pack number left"));
    return open_number(sealed, p.number + 1);
}

Expected<PackLocation> PackWriter::append(bool sealed, const fm::crypto::Digest32& hash,
                                          std::span<const std::uint8_t> stored) {
    if (stored.size() > kMaxStoredBlobLength) return fail(CoreError::internal("blob too large"));
    const std::uint64_t record_length = stored.size() + kPackRecordHeaderSize;
    if (auto r = rotate_if_full(sealed, record_length); !r) return fail(std::move(r.error()));
    OpenPack& p = packs_[sealed ? 1 : 0];
    const auto key = sealed ? data_key() : nullptr;
    const std::uint64_t payload_offset = p.size + kPackRecordHeaderSize;
    auto header =
        pack_record_header(key.get(), sealed, hash, p.number, payload_offset, stored.size());
    if (!header) return fail(std::move(header.error()));
    std::vector<std::uint8_t> record;
    record.reserve(record_length);
    record.insert(record.end(), header->begin(), header->end());
    record.insert(record.end(), stored.begin(), stored.end());
    if (const int err = write_all_at(p.fd, record, p.size); err != 0) {
        // A torn record may be on disk: continue after it, as dead space.
        p.dirty = true;
        written_ = true;
        struct stat st {};
        if (::fstat(p.fd, &st) != 0) return fail(errno_error(errno));
        p.size = static_cast<std::uint64_t>(st.st_size);
        return fail(errno_error(err));
    }
    p.size += record_length;
    p.dirty = true;
    written_ = true;
    return PackLocation{p.number, payload_offset};
}

Expected<void> PackWriter::leave_pack(bool sealed, std::uint32_t pack) {
    auto cur = current(sealed);
    if (!cur) return fail(std::move(cur.error()));
    OpenPack& p = **cur;
    if (p.number != pack) return {};
    if (p.dirty) {
        if (auto r = full_sync_fd(p.fd); !r) return r;
        p.dirty = false;
    }
    auto numbers = list_pack_files(directory_, sealed);
    if (!numbers) return fail(std::move(numbers.error()));
    std::uint32_t highest = pack;
    if (!numbers->empty() && numbers->back() > highest) highest = numbers->back();
    if (highest == UINT32_MAX) return fail(io_error("no pack number left"));
    return open_number(sealed, highest + 1);
}

Expected<PackLease> PackWriter::reserve_region(bool sealed, std::uint64_t needed,
                                               std::uint32_t compacted) {
    if (auto r = leave_pack(sealed, compacted); !r) return fail(std::move(r.error()));
    if (auto r = rotate_if_full(sealed, needed); !r) return fail(std::move(r.error()));
    OpenPack& p = packs_[sealed ? 1 : 0];
    const std::uint64_t start = p.size;
    if (needed > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - start) {
        return fail(io_error("pack range too large"));
    }
    if (::ftruncate(p.fd, static_cast<off_t>(start + needed)) != 0) {
        const int err = errno;
        (void)::ftruncate(p.fd, static_cast<off_t>(start));
        return fail(errno_error(err));
    }
    p.size = start + needed;
    p.dirty = true;
    written_ = true;
    return PackLease(leases_, directory_, start, needed, p.number, sealed ? 1 : 0);
}

void PackWriter::close_if_current(bool sealed, std::uint32_t pack) {
    OpenPack& p = packs_[sealed ? 1 : 0];
    if (p.fd < 0 || p.number != pack) return;
    ::close(p.fd);
    p = OpenPack{};
}

Expected<void> sync_directory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(io_error(std::strerror(errno)));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(io_error(std::strerror(err)));
    return {};
}

}  // namespace fm::store
