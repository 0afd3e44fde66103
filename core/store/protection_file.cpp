#include "store/protection_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "base/text.h"
#include "store/json/record.h"
#include "store/seal_reads.h"
#include "store/sealed_form.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/store_files.h"

namespace fm::store {
namespace {

using json::Field;
using json::Presence;
using json::Reader;
using json::Shape;

constexpr Field kProtectionFields[] = {{"key_id", Presence::ObjectDefault},
                                       {"recovery", Presence::ObjectDefault}};
constexpr Shape kProtectionShape{"struct Protection", "struct Protection with 2 elements",
                                 kProtectionFields};

json::Result<void> read_optional_text(Reader& r, std::optional<std::string>& out) {
    return json::put_optional(r, out, [](Reader& e) { return e.read_string(); });
}

// Reads the whole file into `out`; errno of the failure, 0 on success.
int read_whole(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[4096];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return err;
}

int hex_pair(char hi, char lo) {
    const int h = text::hex_value(static_cast<unsigned char>(hi));
    const int l = text::hex_value(static_cast<unsigned char>(lo));
    if (h < 0 || l < 0) return -1;
    return h * 16 + l;
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

// The values are hex digits; anything else would still be written as a
// valid JSON string.
void put_json_text(std::string& out, const std::optional<std::string>& value) {
    if (!value) {
        out += "null";
        return;
    }
    out.push_back('"');
    for (const char c : *value) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            static constexpr char kDigits[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(kDigits[u >> 4]);
            out.push_back(kDigits[u & 0x0f]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// Writes all of `text` to `path` (created or truncated, 0666 before the
// umask) and syncs it; the descriptor is closed on every path.
Expected<void> write_synced(const std::filesystem::path& path, std::string_view text) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(io_error(std::strerror(errno)));
    std::size_t at = 0;
    int err = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    if (err == 0) {
        int rc;
        do {
            rc = ::fsync(fd);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) err = errno;
    }
    ::close(fd);
    if (err != 0) return fail(io_error(std::strerror(err)));
    return {};
}

}  // namespace

std::string format_protection(const Protection& record) {
    std::string out = "{\n  \"key_id\": ";
    put_json_text(out, record.key_id);
    out += ",\n  \"recovery\": ";
    put_json_text(out, record.recovery);
    out += "\n}";
    return out;
}

Expected<void> write_protection_file(const Store& store) {
    auto seal = read::seal_state(store);
    if (!seal) return fail(std::move(seal.error()));
    auto recovery = read::recovery_blob(store);
    if (!recovery) return fail(std::move(recovery.error()));
    Protection wanted;
    if (seal->sealed_key_id) wanted.key_id = crypto::key_id_hex(*seal->sealed_key_id);
    if (*recovery) wanted.recovery = hex_of(**recovery);

    const std::filesystem::path& directory = store.directory();
    auto current = read_protection_file(directory);
    if (!current) return fail(std::move(current.error()));
    if (*current && **current == wanted) return {};

    const std::filesystem::path target = directory / kProtectionFileName;
    const std::filesystem::path temporary = path_with_suffix(target, ".tmp");
    if (auto written = write_synced(temporary, format_protection(wanted)); !written)
        return written;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(io_error(std::strerror(errno)));
    return fsync_path(directory);
}

Expected<Protection> parse_protection(std::string_view text) {
    Protection p;
    Reader r(text);
    auto done = json::read_record(r, kProtectionShape, [&](std::size_t i, Reader& e) {
        return read_optional_text(e, i == 0 ? p.key_id : p.recovery);
    });
    if (done) done = r.finish();
    if (!done) {
        return fail(CoreError::internal(std::string(kProtectionFileName) + ": " +
                                        json::message_with_position(text, done.error())));
    }
    return p;
}

Expected<std::optional<Protection>> read_protection_file(const std::filesystem::path& store_directory) {
    std::string text;
    if (const int err = read_whole(store_directory / kProtectionFileName, text); err != 0) {
        if (err == ENOENT) return std::optional<Protection>{};
        return fail(io_error(std::strerror(err)));
    }
    auto record = parse_protection(text);
    if (!record) return fail(std::move(record.error()));
    return std::optional<Protection>(std::move(*record));
}

std::optional<ProtectionKeyId> protection_key_id(const Protection& record) {
    if (!record.key_id) return std::nullopt;
    const std::string& text = *record.key_id;
    // Any non-ASCII character makes the text longer than 32 octets or fails
    // the digit test below, so counting octets counts characters here.
    if (text.size() != 2 * kProtectionKeyIdBytes) return std::nullopt;
    ProtectionKeyId id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        const int v = hex_pair(text[2 * i], text[2 * i + 1]);
        if (v < 0) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(v);
    }
    return id;
}

std::optional<std::vector<std::uint8_t>> protection_recovery_bytes(const Protection& record) {
    if (!record.recovery) return std::nullopt;
    const std::string& text = *record.recovery;
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int v = hex_pair(text[i], text[i + 1]);
        if (v < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace fm::store
