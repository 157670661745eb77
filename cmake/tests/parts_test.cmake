# A part asked for with ON whose dependency is missing fails configure and
# says which; under AUTO the same build configures and names what it leaves
# out. CLI11 is hidden from find_package, which the tool and the daemon need.
#
#   cmake -DSOURCE=DIR -DBINARY=DIR -P parts_test.cmake
set(hidden -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=TRUE -DKORVANE_BUILD_UTILITY=OFF -DKORVANE_BUILD_TESTS=OFF
           -DKORVANE_BUILD_BENCH=OFF)
set(cases
  "TOOL=ON|1|nlohmann-json3-dev or libcli11-dev not found: korvane is not built, and KORVANE_BUILD_TOOL=ON asks"
  "DAEMON=ON|1|libcli11-dev or libsystemd-dev not found: korvaned is not built, and KORVANE_BUILD_DAEMON=ON asks"
  "TOOL=AUTO|0|nlohmann-json3-dev or libcli11-dev not found: korvane is not built \\(KORVANE_BUILD_TOOL=ON makes"
  "DAEMON=AUTO|0|libcli11-dev or libsystemd-dev not found: korvaned is not built \\(KORVANE_BUILD_DAEMON=ON makes"
  "TOOL=OFF|0|-- Configuring done")
set(failed FALSE)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 part)
  list(GET fields 1 expected)
  list(GET fields 2 pattern)
  file(REMOVE_RECURSE ${BINARY})
  # The other part stays OFF, so that only the one asked about speaks.
  set(others -DKORVANE_BUILD_TOOL=OFF -DKORVANE_BUILD_DAEMON=OFF)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja ${hidden} ${others} -DKORVANE_BUILD_${part}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(NOT status EQUAL 0)
    set(status 1)
  endif()
  if(NOT status EQUAL expected OR NOT flat MATCHES "${pattern}")
    message(SEND_ERROR "KORVANE_BUILD_${part}: exit status ${status} (expected ${expected}), "
                       "output without /${pattern}/:\n${out}")
    set(failed TRUE)
  endif()
endforeach()
file(REMOVE_RECURSE ${BINARY})
if(NOT failed)
  message(STATUS "every case configured as expected")
endif()
