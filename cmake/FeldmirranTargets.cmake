# Build conventions shared by every target of our own.
#
#   fm_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#       the static library core_<name>; headers are included as "<name>/x.h"
#   fm_test(<target> SOURCES ... [LIBS ...] [LABELS unit|integration] [TIMEOUT s])
#       a GoogleTest binary whose tests CTest discovers
#   fm_bench(<target> SOURCES ... [LIBS ...])
#   fm_fuzz(<target> SOURCES ... [LIBS ...])

add_library(fm_warnings INTERFACE)
target_compile_options(fm_warnings INTERFACE
  -Wall -Wextra -Werror
  # g++ 12 pairs the class-specific operator delete of Asio's awaitable frames
  # with the global operator new and warns falsely (GCC bug 109224).
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized -Wno-mismatched-new-delete>)

if(FELDMIRRAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(FELDMIRRAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FELDMIRRAN_FUZZ needs clang (use the 'fuzz' preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(fm_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(core_${name} STATIC ${M_SOURCES})
  target_include_directories(core_${name} PUBLIC "${PROJECT_SOURCE_DIR}/core")
  target_link_libraries(core_${name} PUBLIC ${M_DEPS} PRIVATE fm_warnings ${M_PRIVATE_DEPS})
endfunction()

function(fm_test target)
  if(FELDMIRRAN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${target} ${T_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/asan_options.cpp")
  target_link_libraries(${target} PRIVATE ${T_LIBS} fm_test_support GTest::gmock GTest::gtest_main
                                          fm_warnings)
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

function(fm_bench target)
  if(NOT FELDMIRRAN_BENCH OR FELDMIRRAN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${B_SOURCES})
  target_link_libraries(${target} PRIVATE ${B_LIBS} benchmark::benchmark_main fm_warnings)
endfunction()

function(fm_fuzz target)
  if(NOT FELDMIRRAN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBS} fm_warnings)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt, in name
# order, so a new module, benchmark or fuzz target joins by existing.
function(fm_add_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt")
      add_subdirectory("${dir}")
    endif()
  endforeach()
endfunction()
