# find_package(Korvane) for the SDK archive, with MSVC, clang-cl or MinGW:
# the imported target Korvane::Korvane, Korvane.dll of the consumer's
# architecture (x64 or x86) with the import library its linker takes and
# Korvane.h on the include path.
#
#   find_package(Korvane 1.0 REQUIRED)     # Korvane_DIR: the archive's cmake directory
#   target_link_libraries(host PRIVATE Korvane::Korvane)
#
# Korvane.dll must lie beside the program at run time:
# $<TARGET_FILE:Korvane::Korvane> names it.
get_filename_component(_korvane_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_korvane_arch x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_korvane_arch x86)
else()
  set(Korvane_FOUND FALSE)
  set(Korvane_NOT_FOUND_MESSAGE "Korvane: no C or C++ compiler is enabled, so the architecture is not known")
  return()
endif()

# Microsoft's linker (and lld-link) takes Korvane.lib, MinGW's ld the GNU one.
if(MSVC)
  set(_korvane_implib Korvane.lib)
else()
  set(_korvane_implib libKorvane.dll.a)
endif()

if(NOT TARGET Korvane::Korvane)
  add_library(Korvane::Korvane SHARED IMPORTED)
  set_target_properties(Korvane::Korvane PROPERTIES
    IMPORTED_LOCATION "${_korvane_root}/${_korvane_arch}/Korvane.dll"
    IMPORTED_IMPLIB "${_korvane_root}/${_korvane_arch}/${_korvane_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_korvane_root}/include")
endif()
unset(_korvane_root)
unset(_korvane_arch)
unset(_korvane_implib)
