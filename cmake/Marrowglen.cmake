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

# mg_test(<subsystem> [RECURSE] [PARTS <n>] [DEPS <targets>...])
# Every .cpp in tests/<subsystem>/ (and, with RECURSE, in its subfolders) becomes one GoogleTest
# binary <subsystem>_tests; PARTS runs it as n CTest tests of consecutive whole suites (see
# testpart.cmake), so that a binary far longer than the others does not keep one core busy alone.
# Tests run headless and never touch the user's real folders.
function(mg_test subsystem)
  cmake_parse_arguments(ARG "RECURSE" "PARTS" "DEPS" ${ARGN})
  if(NOT ARG_PARTS)
    set(ARG_PARTS 1)
  endif()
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
  _mg_test_binary(${subsystem}_tests "${sources}" "" "${ARG_DEPS}" ${ARG_PARTS})
  _mg_test_binary(${subsystem}_threads_tests "${threaded}" "threads" "${ARG_DEPS}" 1)
endfunction()

function(_mg_test_binary target sources label deps parts)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  if(MG_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MG_UNITY_TESTS})
  endif()
  if(label STREQUAL "threads")
    set_property(GLOBAL APPEND PROPERTY MG_THREADED_TESTS ${target})
  endif()
  target_link_libraries(${target} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE MG_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                               MG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                               MG_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Test code is thin beside the engine it drives: in the sanitizer builds it compiles without
  # optimisation, which halves the build's time, while the libraries keep theirs.
  if(MG_SANITIZE OR MG_TSAN)
    target_compile_options(${target} PRIVATE -O0 -g1)
  endif()
  # The undefined-behaviour checks are for the engine, which keeps them; in the test files, where
  # every assertion and template of the test framework would carry them, they cost a third of
  # the build. Memory errors stay checked in both.
  if(MG_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined,float-cast-overflow)
  endif()
  # Nor is the test code any fuzz target's: it needs no coverage counters.
  if(MG_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  # The Makefile runs CTest with SDL's dummy drivers in the environment.
  if(label STREQUAL "threads")
    # Each threaded test runs in a process of its own, several at once: they include whole
    # playthroughs of the game, which ThreadSanitizer slows several times over on a small
    # machine; the limit only catches a hang.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 900 LABELS threads COST 100)
  else()
    # The other binaries run whole, every test in one process: state one test leaves behind for the
    # next is caught, and a thousand process start-ups under the sanitizers are saved. Run one test
    # with the binary's --gtest_filter.
    if(parts GREATER 1)
      foreach(part RANGE 1 ${parts})
        add_test(NAME ${target}.${part}of${parts}
                 COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DPART=${part} -DPARTS=${parts}
                         -P ${PROJECT_SOURCE_DIR}/cmake/testpart.cmake)
        # Started before the whole binaries: CTest starts the costliest first (a fresh build has no
        # timings), and a part of a binary this large is still longer than most of them.
        set_tests_properties(${target}.${part}of${parts} PROPERTIES TIMEOUT 1800 COST 5000)
      endforeach()
      # The parts together must still run every test, each once.
      add_test(NAME ${target}.parts
               COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DPART=check -DPARTS=${parts}
                       -P ${PROJECT_SOURCE_DIR}/cmake/testpart.cmake)
    else()
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES TIMEOUT 1800 COST 1000)
    endif()
  endif()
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
  # Built by the "fuzzers" target only: the test build they share stays as quick as without them.
  add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY MG_FUZZERS fuzz_${name})
endfunction()
