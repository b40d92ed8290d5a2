# cmake -DBINARY=<test binary> -DPART=<i> -DPARTS=<n> -P testpart.cmake
# Runs part i of n of a GoogleTest binary in one process: its suites, in the binary's own order, cut
# into n runs of consecutive whole suites of about equal numbers of tests. A test's leftover state thus
# still meets every later test of its part, its own suite's above all, while the parts of one large
# binary run side by side.
foreach(var BINARY PART PARTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "testpart: ${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${BINARY} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "testpart: ${BINARY} --gtest_list_tests failed (${listed})")
endif()

# The listing names a suite ("Suite." or "Prefix/Suite.", typed ones with a comment) on a line of its
# own, then each of its tests indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(counts "")
set(total 0)
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    if(suites)
      list(APPEND counts ${count})
    endif()
    list(APPEND suites "${CMAKE_MATCH_1}")
    set(count 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} + 1")
  endif()
endforeach()
if(suites)
  list(APPEND counts ${count})
endif()
if(total EQUAL 0)
  message(FATAL_ERROR "testpart: ${BINARY} lists no test")
endif()

# Part i takes the suites whose first test falls in [total*(i-1)/n, total*i/n): every suite lands in
# exactly one part, and the parts together take every suite.
math(EXPR from "${total} * (${PART} - 1) / ${PARTS}")
math(EXPR to "${total} * ${PART} / ${PARTS}")
set(filter "")
set(seen 0)
foreach(suite count IN ZIP_LISTS suites counts)
  if(seen GREATER_EQUAL from AND seen LESS to)
    string(APPEND filter "${suite}.*:")
  endif()
  math(EXPR seen "${seen} + ${count}")
endforeach()
if(filter STREQUAL "")
  message(STATUS "testpart: part ${PART} of ${PARTS} of ${BINARY} holds no whole suite")
  return()
endif()

execute_process(COMMAND ${BINARY} "--gtest_filter=${filter}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "testpart: part ${PART} of ${PARTS} of ${BINARY} failed (${result})")
endif()
