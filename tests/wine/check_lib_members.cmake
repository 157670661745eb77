cmake_minimum_required(VERSION 3.25)
# The SDK's Korvane.lib holds import members named Korvane.dll only: no
# member carries a build path or another DLL's name.
#   cmake -DLIB=sdk/Korvane.lib -DAR=llvm-ar -P check_lib_members.cmake
execute_process(COMMAND ${AR} t ${LIB} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${AR} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" members "${listing}")
list(REMOVE_ITEM members "")
list(REMOVE_DUPLICATES members)
if(NOT members STREQUAL "Korvane.dll")
  message(FATAL_ERROR "${LIB} has members of other names: ${members}")
endif()
message(STATUS "${LIB}: every member is named Korvane.dll")
