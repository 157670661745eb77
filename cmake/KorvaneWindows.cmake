# A Windows build (the mingw-w64 toolchain files): its tests under Wine on
# this machine, the import-table checks, and the SDK archive (CPack's ZIP).
#
#   KORVANE_WINE_NATIVE     a native build of this tree with korvane-wine-peer
#                           and korvane-sim, the far ends of the Wine tests;
#                           without it (or without Wine) the Wine tests are
#                           not added, and a line says so
#   KORVANE_WINE_LOADER     the Wine loader of the build's width
#   KORVANE_SDK_ARCHIVE     where the SDK archive is (for its test)
#   KORVANE_SDK_OTHER_BUILD the build of the other width, whose files the
#                           archive holds beside this build's
#
# tools/windows sets them. Included before the targets (the emulator), with
# korvane_windows_tests() and korvane_windows_sdk() called once they exist.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KORVANE_WINDOWS_BITS 64)
  set(KORVANE_SDK_ARCH x64)
  set(KORVANE_SDK_OTHER_ARCH x86)
  set(KORVANE_DLLTOOL_MACHINE i386:x86-64)
  set(wine_loader_names wine64)
else()
  set(KORVANE_WINDOWS_BITS 32)
  set(KORVANE_SDK_ARCH x86)
  set(KORVANE_SDK_OTHER_ARCH x64)
  set(KORVANE_DLLTOOL_MACHINE i386)
  set(wine_loader_names wine)
endif()

set(KORVANE_WINE_NATIVE "" CACHE PATH "A native build with korvane-wine-peer and korvane-sim, for the Wine tests")
# The loaders themselves: Debian's "wine" wrapper only picks one of them.
find_program(KORVANE_WINE_LOADER NAMES ${wine_loader_names} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(KORVANE_WINDOWS_BITS EQUAL 64)
  find_program(KORVANE_WINE_LOADER NAMES wine64)
endif()
set(KORVANE_SDK_ARCHIVE ${CMAKE_BINARY_DIR}/korvane-sdk-${PROJECT_VERSION}-windows.zip
    CACHE FILEPATH "The SDK archive the SDK test unpacks")
set(KORVANE_SDK_OTHER_BUILD "" CACHE PATH "The Windows build of the other width, for the SDK archive")

# Each Wine run's prefix, logs and DMI description.
set(KORVANE_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
set(KORVANE_WINE_SCRIPTS ${CMAKE_SOURCE_DIR}/tests/wine/scripts)
if(KORVANE_WINE_LOADER AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_WINE_SCRIPTS}/wine_run.sh ${KORVANE_WINE_LOADER} ${KORVANE_WINE_RUN})
endif()

# The DLLs a Korvane.dll may import: Windows' own, nothing of the compiler.
set(KORVANE_SYSTEM_DLLS kernel32.dll msvcrt.dll ole32.dll oleaut32.dll winmm.dll)
# And korvane.exe: Korvane.dll, and the system's for its privileges and for
# suspending the PC.
set(KORVANE_TOOL_DLLS korvane.dll advapi32.dll powrprof.dll)

function(korvane_windows_tests)
  if(NOT KORVANE_BUILD_TESTS)
    return()
  endif()
  add_test(NAME korvane_dll_imports
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:Korvane> -DOBJDUMP=${CMAKE_OBJDUMP}
            "-DALLOWED=${KORVANE_SYSTEM_DLLS}" -P ${CMAKE_SOURCE_DIR}/tests/wine/check_imports.cmake)
  if(TARGET korvane)
    add_test(NAME korvane_tool_imports
      COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:korvane> -DOBJDUMP=${CMAKE_OBJDUMP}
              "-DALLOWED=${KORVANE_SYSTEM_DLLS};${KORVANE_TOOL_DLLS}" -P ${CMAKE_SOURCE_DIR}/tests/wine/check_imports.cmake)
  endif()

  # Each carries the project's version as a VERSIONINFO resource; built by
  # clang and lld, each names its PDB by file name alone, and the DLL's PDB
  # holds the library's sources.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    find_program(KORVANE_LLVM_READOBJ NAMES llvm-readobj REQUIRED)
    find_program(KORVANE_LLVM_PDBUTIL NAMES llvm-pdbutil REQUIRED)
  endif()
  foreach(pair IN ITEMS "korvane_dll;Korvane" "korvane_tool;korvane")
    list(GET pair 0 name)
    list(GET pair 1 target)
    if(NOT TARGET ${target})
      continue()
    endif()
    add_test(NAME ${name}_version
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine/check_version_resource.py ${CMAKE_OBJDUMP}
              $<TARGET_FILE:${target}> ${PROJECT_VERSION})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      add_test(NAME ${name}_pdb
        COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DREADOBJ=${KORVANE_LLVM_READOBJ}
                -DPDBUTIL=${KORVANE_LLVM_PDBUTIL}
                "-DSOURCE=$<$<STREQUAL:${target},Korvane>:${CMAKE_SOURCE_DIR}/DLL_source/Korvane/platform/win32/serial_port.cpp>"
                -P ${CMAKE_SOURCE_DIR}/tests/wine/check_pdb.cmake)
    endif()
  endforeach()

  set(peer ${KORVANE_WINE_NATIVE}/tests/wine/korvane-wine-peer)
  set(sim ${KORVANE_WINE_NATIVE}/Simulator/korvane-sim)
  if(NOT KORVANE_WINE_LOADER)
    message(STATUS "no ${KORVANE_WINDOWS_BITS}-bit Wine loader (${wine_loader_names}): the tests under Wine are not added")
    return()
  endif()
  if(NOT KORVANE_WINE_NATIVE)
    message(STATUS "KORVANE_WINE_NATIVE names no native build with korvane-wine-peer: the tests under Wine are not added")
    return()
  endif()

  # A fresh prefix for the run, and the peer on its COM6 and COM7; the
  # programs share them, so they run one at a time (RESOURCE_LOCK).
  set(prefix_script ${KORVANE_WINE_SCRIPTS}/wine_prefix.sh)
  add_test(NAME wine_prefix_start COMMAND ${prefix_script} start ${KORVANE_WINE_LOADER} ${KORVANE_WINE_RUN}
                                          ${KORVANE_WINDOWS_BITS})
  add_test(NAME wine_prefix_stop COMMAND ${prefix_script} stop ${KORVANE_WINE_RUN})
  add_test(NAME wine_peer_start COMMAND ${prefix_script} peer-start ${peer} ${KORVANE_WINE_RUN})
  add_test(NAME wine_peer_stop COMMAND ${prefix_script} peer-stop ${KORVANE_WINE_RUN})
  set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix)
  set_tests_properties(wine_peer_start PROPERTIES FIXTURES_SETUP wine_peer FIXTURES_REQUIRED wine_prefix)
  set_tests_properties(wine_peer_stop PROPERTIES FIXTURES_CLEANUP wine_peer FIXTURES_REQUIRED wine_prefix)

  set(programs korvane_wine_core_tests korvane_wine_link_tests korvane_wine_dll_tests korvane_wine_tool_tests)
  foreach(program IN LISTS programs)
    if(TARGET ${program})
      add_test(NAME ${program} COMMAND ${program} --gtest_color=no)
      set_tests_properties(${program} PROPERTIES FIXTURES_REQUIRED "wine_prefix;wine_peer" RESOURCE_LOCK wine
                                                 TIMEOUT 900)
    endif()
  endforeach()

  # The archive as a developer unpacks it, its example built and run, and
  # its korvane.exe, against korvane-sim.
  if(TARGET korvane)
    add_test(NAME korvane_sdk_archive
      COMMAND ${KORVANE_WINE_SCRIPTS}/sdk_test.sh ${KORVANE_SDK_ARCHIVE} ${KORVANE_SDK_ARCH} ${KORVANE_MINGW_TRIPLE}
              ${KORVANE_WINE_LOADER} ${KORVANE_WINE_RUN} ${sim} ${CMAKE_BINARY_DIR}/sdk-test)
    set_tests_properties(korvane_sdk_archive PROPERTIES FIXTURES_REQUIRED "wine_prefix;wine_peer" RESOURCE_LOCK wine
                                                         TIMEOUT 900)
  endif()
endfunction()

# The SDK archive, korvane-sdk-VERSION-windows.zip (cpack in the x86-64
# build, with KORVANE_SDK_OTHER_BUILD the i686 one):
#   include/Korvane.h, examples/read_all.c and its CMakeLists.txt,
#   cmake/KorvaneConfig.cmake and KorvaneConfigVersion.cmake, README.txt,
#   exports.txt, LICENSE, python/korvane-VERSION-py3-none-any.whl
#   x64/ and x86/: Korvane.dll, libKorvane.dll.a (MinGW's import library),
#     Korvane.def and Korvane.lib (MSVC's, made from the .def by
#     llvm-dlltool), korvane.exe without its debugging information (most
#     of its size)
# Each build installs its width's files as the component "sdk", and the
# files of both as "sdk_common".
macro(korvane_windows_sdk)
  set(sdk ${CMAKE_BINARY_DIR}/sdk)
  # llvm-dlltool's short import members, all named Korvane.dll, carry the
  # SafeSEH mark an x86 image linked /safeseh needs (GNU dlltool's long
  # members do not) and no build path.
  find_program(KORVANE_DLLTOOL NAMES llvm-dlltool REQUIRED)
  find_program(KORVANE_LLVM_AR NAMES llvm-ar REQUIRED)
  set(def ${CMAKE_BINARY_DIR}/DLL_source/Korvane/Korvane.def)
  # With the DLL's name in it, lib /def:Korvane.def makes a library for
  # Korvane.dll whatever its output is called.
  add_custom_command(OUTPUT ${sdk}/Korvane.def ${sdk}/Korvane.lib
    COMMAND ${CMAKE_COMMAND} -E make_directory ${sdk}
    COMMAND ${CMAKE_COMMAND} -DIN=${def} -DOUT=${sdk}/Korvane.def -P ${CMAKE_SOURCE_DIR}/cmake/sdk_def.cmake
    COMMAND ${KORVANE_DLLTOOL} -m ${KORVANE_DLLTOOL_MACHINE} -d ${sdk}/Korvane.def -l ${sdk}/Korvane.lib
    DEPENDS Korvane ${CMAKE_SOURCE_DIR}/cmake/sdk_def.cmake
    COMMENT "Korvane.def and Korvane.lib for the SDK")
  set(sdk_outputs ${sdk}/Korvane.def ${sdk}/Korvane.lib)
  if(TARGET korvane)
    add_custom_command(OUTPUT ${sdk}/korvane.exe
      COMMAND ${CMAKE_COMMAND} -E make_directory ${sdk}
      COMMAND ${CMAKE_STRIP} --strip-debug -o ${sdk}/korvane.exe $<TARGET_FILE:korvane>
      DEPENDS korvane
      COMMENT "korvane.exe without its debugging information for the SDK")
    list(APPEND sdk_outputs ${sdk}/korvane.exe)
  endif()
  # The Python package as a pure wheel, built offline by this machine's
  # Python (Python/wheel.py).
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(wheel ${sdk}/python/korvane-${PROJECT_VERSION}-py3-none-any.whl)
  file(GLOB python_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Python/korvane/*
       ${CMAKE_SOURCE_DIR}/Python/build_backend/*.py)
  add_custom_command(OUTPUT ${wheel}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/Python/wheel.py build ${sdk}/python
    DEPENDS ${python_sources} ${CMAKE_SOURCE_DIR}/Python/pyproject.toml ${CMAKE_SOURCE_DIR}/Python/wheel.py
            ${CMAKE_SOURCE_DIR}/Tool/result_codes.tsv
    COMMENT "The korvane Python package as a pure wheel for the SDK")
  add_custom_target(korvane_sdk ALL DEPENDS ${sdk_outputs} ${wheel})
  if(KORVANE_BUILD_TESTS)
    add_test(NAME korvane_sdk_lib_members
      COMMAND ${CMAKE_COMMAND} -DLIB=${sdk}/Korvane.lib -DAR=${KORVANE_LLVM_AR}
              -P ${CMAKE_SOURCE_DIR}/tests/wine/check_lib_members.cmake)
    add_test(NAME korvane_sdk_wheel
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/Python/wheel.py check ${wheel} ${PROJECT_VERSION})
  endif()

  install(FILES $<TARGET_FILE:Korvane> $<TARGET_LINKER_FILE:Korvane> ${sdk_outputs} DESTINATION . COMPONENT sdk)
  install(FILES ${CMAKE_SOURCE_DIR}/DLL_source/Korvane/include/Korvane.h DESTINATION include COMPONENT sdk_common)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/read_all.c DESTINATION examples COMPONENT sdk_common)
  # find_package(Korvane) for a CMake build of the host program, and the
  # example's CMakeLists.txt that uses it.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/examples-CMakeLists.txt DESTINATION examples
          RENAME CMakeLists.txt COMPONENT sdk_common)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/KorvaneConfigVersion.cmake.in
                 ${sdk}/KorvaneConfigVersion.cmake @ONLY)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/KorvaneConfig.cmake ${sdk}/KorvaneConfigVersion.cmake
          DESTINATION cmake COMPONENT sdk_common)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .
          COMPONENT sdk_common)
  # Each export's arguments and result codes, written from the library's
  # tables by the native build's korvane-export-table (kept current by its test).
  install(FILES ${CMAKE_SOURCE_DIR}/docs/exports.txt DESTINATION . COMPONENT sdk_common)
  install(FILES ${wheel} DESTINATION python COMPONENT sdk_common)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME korvane-sdk-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};sdk_common;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};sdk;/${KORVANE_SDK_ARCH}")
  if(KORVANE_SDK_OTHER_BUILD)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${KORVANE_SDK_OTHER_BUILD};${PROJECT_NAME};sdk;/${KORVANE_SDK_OTHER_ARCH}")
  endif()
  include(CPack)
endmacro()
