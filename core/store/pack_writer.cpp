#include "store/pack_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "store/sqlite.h"

namespace fm::store {

Expected<PackWriter> PackWriter::open(std::filesystem::path directory) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return fail(io_error(ec.message()));
    return PackWriter(std::move(directory));
}

Expected<void> PackWriter::sync_written() {
    if (created_) {
        if (auto r = sync_directory(directory_); !r) return r;
    }
    written_ = false;
    created_ = false;
    return {};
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
