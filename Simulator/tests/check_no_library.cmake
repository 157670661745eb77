# The simulated board is built on the protocol core alone: none of the
# library's exported functions may be defined in its program.
# cmake -DPROGRAM=korvane-sim -DHEADER=Korvane.h -DNM=nm -P check_no_library.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../DLL_source/Korvane/exported_functions.cmake)
korvane_exported_functions(${HEADER} exports)
execute_process(COMMAND ${NM} --defined-only ${PROGRAM} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PROGRAM}")
endif()
set(found "")
foreach(name IN LISTS exports)
  if(listing MATCHES "[ \t]${name}\n")
    list(APPEND found ${name})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${PROGRAM} holds functions of the library: ${found}")
endif()
message(STATUS "${PROGRAM} holds none of the library's exports")
