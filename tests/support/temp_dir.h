// A directory under $TMPDIR (or /tmp) that exists for the life of the object
// and is removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace fm::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Writes `bytes` to the file `name` below the directory and returns its path.
    std::filesystem::path write(std::string_view name, std::string_view bytes) const;
    // Reads a whole file below the directory.
    std::string read(std::string_view name) const;

  private:
    std::filesystem::path path_;
};

// A test fixture that owns one TempDir.
class TempDirTest : public ::testing::Test {
  protected:
    TempDir dir_;
};

}  // namespace fm::testing
