# Compares what the shared library exports with the functions its public
# header declares: both must be exactly the same set, with nothing else
# exported beside them (no data, no symbol of the C++ runtime). On ELF every
# export carries the version node KORVANE_1 as its default version
# (Connect@@KORVANE_1), and the node itself is the one other symbol.
# cmake -DLIB=libKorvane.so -DHEADER=Korvane.h -P check_exports.cmake
# cmake -DLIB=Korvane.dll -DOBJDUMP=x86_64-w64-mingw32-objdump -DHEADER=Korvane.h -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../exported_functions.cmake)
korvane_exported_functions(${HEADER} declared)

# A Windows DLL (-DOBJDUMP=...-objdump): the names of its export table.
# Anything else: every dynamic symbol that nm lists as defined, of any type.
set(exported "")
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${LIB} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIB}")
  endif()
  # The rows "\t[   0] Connect" after "[Ordinal/Name Pointer] Table". A
  # decorated name (_Connect, Connect@0) would be kept as it is and fail.
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
  if(at LESS 0)
    message(FATAL_ERROR "${LIB} has no export name table")
  endif()
  string(SUBSTRING "${dump}" ${at} -1 table)
  string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${table}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
  foreach(r IN LISTS rows)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${r}")
    list(APPEND exported ${name})
  endforeach()
else()
  execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
  endif()
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" rows "${symbols}")
  set(node KORVANE_1)
  set(have_node OFF)
  foreach(r IN LISTS rows)
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${r}")
    if(name STREQUAL node)
      set(have_node ON)
    elseif(name MATCHES "^(.+)@@${node}$")
      list(APPEND exported ${CMAKE_MATCH_1})
    else()
      # Unversioned, or another version: kept whole, so that it fails below.
      list(APPEND exported ${name})
    endif()
  endforeach()
  if(NOT have_node)
    message(FATAL_ERROR "${LIB} defines no version node ${node}")
  endif()
endif()
list(SORT exported)

list(LENGTH declared nd)
list(LENGTH exported ne)
if(NOT declared STREQUAL exported)
  set(missing ${declared})
  list(REMOVE_ITEM missing ${exported})
  set(extra ${exported})
  list(REMOVE_ITEM extra ${declared})
  message(FATAL_ERROR "exports differ from the header (declared ${nd}, exported ${ne})\n"
                      "missing: ${missing}\nunexpected: ${extra}")
endif()
if(NOT nd EQUAL 86)
  message(FATAL_ERROR "the header declares ${nd} functions, not 86")
endif()
message(STATUS "${LIB} exports exactly the ${nd} functions of Korvane.h")
