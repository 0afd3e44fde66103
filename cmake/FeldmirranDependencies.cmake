# Locates the Debian packages the core is built on. Targets named fm::<lib>
# wrap the ones without a CMake package of their own.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
if(NOT FELDMIRRAN_FUZZ)
  find_package(GTest REQUIRED)
endif()
if(FELDMIRRAN_BENCH AND NOT FELDMIRRAN_FUZZ)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_library(fm::zstd ALIAS PkgConfig::ZSTD)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher>=3.46)  # SQLCipher 4.6 reports its SQLite version
add_library(fm::sqlcipher ALIAS PkgConfig::SQLCIPHER)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
# Compressed bitmaps of message ids; the C++ headers sit in /usr/include.
find_package(roaring REQUIRED)
add_library(fm::psl ALIAS PkgConfig::PSL)

# Standalone Asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(fm_asio INTERFACE)
target_include_directories(fm_asio SYSTEM INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(fm_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  # Asio 1.22 detects coroutine support only for g++; clang-19 (fuzz builds) has it too.
  $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1>)
target_link_libraries(fm_asio INTERFACE Threads::Threads)
add_library(fm::asio ALIAS fm_asio)

# BLAKE3 is compiled from the official C sources that librust-blake3-dev
# installs; they are never copied into this repository.
file(GLOB _blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT _blake3_dirs ORDER DESCENDING)
list(GET _blake3_dirs 0 BLAKE3_C_DIR)
if(NOT EXISTS "${BLAKE3_C_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev (scripts/setup)")
endif()
add_library(fm_blake3 STATIC
  "${BLAKE3_C_DIR}/blake3.c"
  "${BLAKE3_C_DIR}/blake3_dispatch.c"
  "${BLAKE3_C_DIR}/blake3_portable.c"
  "${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S"
  "${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S")
enable_language(ASM)
target_include_directories(fm_blake3 SYSTEM PUBLIC "${BLAKE3_C_DIR}")
set_target_properties(fm_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_library(fm::blake3 ALIAS fm_blake3)

# The desktop app: Qt 6.4 Widgets and the Secret Service client.
if(FELDMIRRAN_APP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets DBus Network Test)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  add_library(fm::libsecret ALIAS PkgConfig::LIBSECRET)
endif()
