#include "store/pack_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "crypto/secure.h"
#include "store/sqlite.h"

namespace fm::store {
namespace {

std::string_view extension(bool sealed) {
    return sealed ? kSealedPackExtension : kPlainPackExtension;
}

std::optional<std::uint32_t> parse_pack_name(std::string_view name, bool sealed) {
    const std::string_view ext = extension(sealed);
    if (name.size() < ext.size() + 2) return std::nullopt;
    if (name.substr(name.size() - ext.size()) != ext) return std::nullopt;
    if (name[name.size() - ext.size() - 1] != '.') return std::nullopt;
    const std::string_view digits = name.substr(0, name.size() - ext.size() - 1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

Expected<PackRecordHeader> pack_record_header(const DataKey* key, bool sealed,
                                              const fm::crypto::Digest32& hash, std::uint32_t pack,
                                              std::uint64_t payload_offset, std::uint64_t length) {
    if (length > kMaxStoredBlobLength) return fail(CoreError::internal("blob too large"));
    PackRecordHeader header{};
    const std::string_view magic = sealed ? kSealedPackMagic : kPlainPackMagic;
    std::memcpy(header.data(), magic.data(), 4);
    fm::crypto::Digest32 field = hash;
    if (sealed && key != nullptr) {
        fm::crypto::Key32 header_key =
            fm::crypto::blake3_derive_key(kPackHeaderKeyContext, key->secret());
        std::array<std::uint8_t, 12> where{};
        for (int i = 0; i < 4; ++i) where[i] = static_cast<std::uint8_t>(pack >> (8 * i));
        for (int i = 0; i < 8; ++i)
            where[4 + i] = static_cast<std::uint8_t>(payload_offset >> (8 * i));
        const auto mask = fm::crypto::blake3_keyed_hash(header_key, where);
        fm::crypto::secure_zero(header_key.data(), header_key.size());
        for (std::size_t i = 0; i < field.size(); ++i) field[i] ^= mask[i];
    }
    std::memcpy(header.data() + 4, field.data(), field.size());
    const auto len32 = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i) header[36 + i] = static_cast<std::uint8_t>(len32 >> (8 * i));
    return header;
}

std::filesystem::path pack_file_path(const std::filesystem::path& directory, bool sealed,
                                     std::uint32_t pack) {
    std::string name = std::to_string(pack);
    name += '.';
    name += extension(sealed);
    return directory / name;
}

Expected<std::vector<std::uint32_t>> list_pack_files(const std::filesystem::path& directory,
                                                     bool sealed) {
    std::vector<std::uint32_t> numbers;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return numbers;
        return fail(io_error(ec.message()));
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(io_error(ec.message()));
        if (auto n = parse_pack_name(it->path().filename().native(), sealed)) numbers.push_back(*n);
    }
    if (ec) return fail(io_error(ec.message()));
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

Expected<std::vector<PackFileSize>> pack_file_sizes(const std::filesystem::path& directory) {
    std::vector<PackFileSize> out;
    for (bool sealed : {false, true}) {
        auto numbers = list_pack_files(directory, sealed);
        if (!numbers) return fail(std::move(numbers.error()));
        for (std::uint32_t n : *numbers) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(pack_file_path(directory, sealed, n), ec);
            // A pack deleted since the listing (compaction) simply drops out.
            if (ec == std::errc::no_such_file_or_directory) continue;
            if (ec) return fail(io_error(ec.message()));
            out.push_back({n, sealed, static_cast<std::uint64_t>(size)});
        }
    }
    return out;
}

Expected<void> full_sync_fd(int fd) {
    if (::fsync(fd) != 0) return fail(io_error(std::strerror(errno)));
    return {};
}

Expected<fm::crypto::Digest32> hash_from_column(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 32) return fail(CoreError::internal("blob hash of wrong length"));
    fm::crypto::Digest32 h{};
    std::memcpy(h.data(), bytes.data(), h.size());
    return h;
}

}  // namespace fm::store
