# mg_library(<name> [RECURSE] [DEPS <targets>...])
# One static library per folder, made of every .cpp in the folder (and, with RECURSE, in its
# subfolders) except main.cpp.
# Headers are included from the project root: #include "core/str.h".
function(mg_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# mg_test(<subsystem> [RECURSE] [DEPS <targets>...])
# Every .cpp in tests/<subsystem>/ (and, with RECURSE, in its subfolders) becomes one GoogleTest
# binary <subsystem>_tests.
# Tests run headless and never touch the user's real folders.
function(mg_test subsystem)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  # Files with "threads" in their name start threads: they form a binary of their own,
  # labelled "threads", which the ThreadSanitizer build runs.
  set(threaded ${sources})
  list(FILTER threaded INCLUDE REGEX "threads[^/]*\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "threads[^/]*\\.cpp$")
  _mg_test_binary(${subsystem}_tests "${sources}" "" "${ARG_DEPS}")
  _mg_test_binary(${subsystem}_threads_tests "${threaded}" "threads" "${ARG_DEPS}")
endfunction()

function(_mg_test_binary target sources label deps)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  if(label STREQUAL "threads")
    set_property(GLOBAL APPEND PROPERTY MG_THREADED_TESTS ${target})
  endif()
  target_link_libraries(${target} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE MG_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                               MG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               MG_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The Makefile runs CTest with SDL's dummy drivers in the environment.
  # Threaded tests include whole playthroughs of the game, which ThreadSanitizer slows several times
  # over on a small machine; the limit only catches a hang.
  if(label STREQUAL "threads")
    set(props TIMEOUT 900)
  else()
    set(props TIMEOUT 300)
  endif()
  if(label)
    list(APPEND props LABELS ${label})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# mg_bench(<name> [DEPS <targets>...]) : bench/<name>.cpp -> bench_<name>
function(mg_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_property(GLOBAL APPEND PROPERTY MG_BENCHES bench_${name})
endfunction()

# mg_fuzz(<name> [DEPS <targets>...]) : fuzz/<name>.cpp -> fuzz_<name>, seeds in fuzz/corpus/<name>/
function(mg_fuzz name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY MG_FUZZERS fuzz_${name})
endfunction()
