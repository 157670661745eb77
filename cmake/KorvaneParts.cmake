# The optional parts of the build. KORVANE_BUILD_<PART> is one of:
#   AUTO  (the default) built where its dependencies are found; where not,
#         left out with one line saying which is missing;
#   ON    required: a missing dependency fails configure;
#   OFF   left out.
# if(KORVANE_BUILD_<PART>) is true for AUTO and ON alike.
# A build directory made before these were three-valued keeps its ON, and so
# requires every part.

# korvane_part(PART DESCRIPTION)
function(korvane_part part description)
  set(KORVANE_BUILD_${part} AUTO CACHE STRING "${description}: AUTO, ON (required) or OFF")
  set_property(CACHE KORVANE_BUILD_${part} PROPERTY STRINGS AUTO ON OFF)
endfunction()

# korvane_part_missing(PART WHAT): WHAT (a sentence naming the missing
# dependency and what is therefore not built) is fatal when the part was
# asked for with ON, and a status line under AUTO. The caller then leaves the
# part out (return() or skipping its add_subdirectory).
function(korvane_part_missing part what)
  string(TOUPPER "${KORVANE_BUILD_${part}}" value)
  if(value STREQUAL "AUTO")
    message(STATUS "${what} (KORVANE_BUILD_${part}=ON makes this an error)")
  else()
    message(FATAL_ERROR "${what}, and KORVANE_BUILD_${part}=${KORVANE_BUILD_${part}} asks for it "
                        "(AUTO builds it only where its dependencies are found)")
  endif()
endfunction()
