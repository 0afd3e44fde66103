# Build conventions shared by every target of our own.
#
#   fm_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#       the static library core_<name>; headers are included as "<name>/x.h"
#   fm_test(<target> SOURCES ... [LIBS ...] [LABELS unit|integration] [TIMEOUT s])
#       a GoogleTest binary whose tests CTest discovers
#   fm_bench(<target> SOURCES ... [LIBS ...])
#   fm_fuzz(<target> SOURCES ... [LIBS ...] [CORPUS dir ...])
#       with the fuzz preset a libFuzzer binary; in every other build a replay
#       binary <target>_replay (the same sources with fuzz/replay_main.cpp)
#       and the CTest <target>_seeds that runs the entry function over the
#       seed corpus (corpus/ beside the CMakeLists.txt unless CORPUS is given)

add_library(fm_warnings INTERFACE)
target_compile_options(fm_warnings INTERFACE
  -Wall -Wextra $<$<BOOL:${FELDMIRRAN_WERROR}>:-Werror>
  # g++ 12 pairs the class-specific operator delete of Asio's awaitable frames
  # with the global operator new and warns falsely (GCC bug 109224).
  $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-maybe-uninitialized -Wno-mismatched-new-delete>
  # At -O2/-O3 g++ 12 warns falsely inside libstdc++'s own std::string,
  # std::vector and std::map code: -Wrestrict on string assignment (GCC bug
  # 105329), -Warray-bounds on vector::insert and -Wstringop-overread on the
  # memcmp of vector comparison (the libstdc++ cases under GCC's meta-bugs
  # 56456 and 88443). Only g++ 12 loses these three warnings.
  $<$<AND:$<COMPILE_LANG_AND_ID:CXX,GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict -Wno-array-bounds -Wno-stringop-overread>)

if(FELDMIRRAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(FELDMIRRAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FELDMIRRAN_FUZZ needs clang (use the 'fuzz' preset)")
  endif()
  # A UBSan finding stops the run like any other crash, not a log line.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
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
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(NOT F_CORPUS)
    set(F_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus")
  endif()
  if(FELDMIRRAN_FUZZ)
    add_executable(${target} ${F_SOURCES})
    target_link_libraries(${target} PRIVATE ${F_LIBS} fm_warnings)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  add_executable(${target}_replay ${F_SOURCES} "${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp"
                                  "${PROJECT_SOURCE_DIR}/tests/support/asan_options.cpp")
  target_link_libraries(${target}_replay PRIVATE ${F_LIBS} fm_warnings)
  # A new target without seeds yet still runs its entry function once.
  set(corpora "")
  foreach(dir IN LISTS F_CORPUS)
    if(IS_DIRECTORY "${dir}")
      list(APPEND corpora "${dir}")
    endif()
  endforeach()
  if(NOT corpora)
    message(WARNING "fuzz target ${target} has no seed corpus (${F_CORPUS})")
  endif()
  add_test(NAME ${target}_seeds COMMAND ${target}_replay ${corpora})
  set_tests_properties(${target}_seeds PROPERTIES LABELS unit TIMEOUT 300)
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
