# Compiler warnings. Every target is built with -Wall -Wextra -Wshadow, and
# the shipped code besides the utility (the library, the daemon, the
# simulator, the tool) with -Wconversion too: a narrowing there is a byte of
# the wire or a count that silently changes. The tests and the utility (Qt's
# sizes are 64-bit, its widgets' are int) are left without it.
# KORVANE_WERROR makes every warning an error; tools/test turns it on.
option(KORVANE_WERROR "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra -Wshadow)
if(KORVANE_WERROR)
  add_compile_options(-Werror)
endif()

# The targets built with -Wconversion; called once they all exist.
set(KORVANE_CONVERSION_CHECKED_TARGETS
  korvane_protocol korvane_objects Korvane korvane_core
  korvane_sim korvane_sim_tool korvane-sim
  korvaned_parts korvaned
  korvane)

function(korvane_add_conversion_warnings)
  foreach(target IN LISTS KORVANE_CONVERSION_CHECKED_TARGETS)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -Wconversion)
    endif()
  endforeach()
endfunction()
