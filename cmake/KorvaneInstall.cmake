# What `cmake --install` puts where, under the usual GNU prefixes:
#
#   lib/libKorvane.so*              the library and its SONAME links
#   include/Korvane.h               its header
#   lib/cmake/Korvane/              find_package(Korvane) -> Korvane::Korvane
#   lib/pkgconfig/korvane.pc        pkg-config --cflags --libs korvane
#   bin/                            Korvane_Utility, korvane-sim, korvane
#   share/applications, share/icons the utility's menu entry and icon
#   share/metainfo                  the utility's AppStream metadata
#   share/man/man1/                 the programs' man pages
#   share/bash-completion/completions/korvane   the tool's completion
#   lib/systemd/system/korvane-events.service   (KORVANE_SYSTEMD_UNIT_DIR; systemd.pc's
#                                   directory for a fixed prefix)
#   lib/systemd/system/korvane-metrics.service, .timer
#   lib/systemd/system/korvane-publish.service  and its settings,
#   etc/korvane/publish.conf                    when korvane has publish
#   sbin/korvaned, share/man/man8/korvaned.8   the line daemon
#   lib/systemd/system/korvaned.{socket,service}
#
# Included at the end of the top-level CMakeLists.txt, once every target
# exists. The Debian packages (debian/, built by tools/package) split this
# tree into the library, its development files and the programs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# A tree installed with `cmake --install --prefix DIR` can be moved: the
# programs find the library through a RUNPATH relative to themselves and
# korvane.pc finds its prefix from its own place. A distribution's packages
# install to a fixed prefix whose library directory the dynamic loader
# searches anyway, and want neither (debian/rules switches this off).
option(KORVANE_RELOCATABLE "Installed programs and korvane.pc locate the tree from where they lie" ON)

set(KORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KORVANE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)

# --- The library and its header ---------------------------------------------

install(TARGETS Korvane EXPORT KorvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/DLL_source/Korvane/include/Korvane.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# --- The CMake package -------------------------------------------------------

install(EXPORT KorvaneTargets NAMESPACE Korvane:: DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake
  INSTALL_DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR})
# The SONAME changes with the major version only, and so does what a host
# program may ask for: find_package(Korvane 1.0) accepts any 1.x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KorvaneConfig.cmake ${PROJECT_BINARY_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${KORVANE_CMAKE_PACKAGE_DIR})

# --- The pkg-config file (POSIX only: a Windows build uses the CMake package) -

if(NOT WIN32)
  if(KORVANE_RELOCATABLE)
    # The prefix relative to the pkg-config file's own directory.
    file(RELATIVE_PATH KORVANE_PC_PREFIX
      ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" KORVANE_PC_PREFIX "\${pcfiledir}/${KORVANE_PC_PREFIX}")
  else()
    # Spelt out, so that pkg-config recognises the system's own directories
    # and leaves them out of --cflags and --libs.
    set(KORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  endif()
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(KORVANE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(KORVANE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  configure_file(${KORVANE_PACKAGING_DIR}/korvane.pc.in ${PROJECT_BINARY_DIR}/korvane.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/korvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# --- The programs, the utility's menu entry and icon, the man pages ---------

# The programs that load libKorvane.so.1; korvane-sim carries the protocol
# core it shares with the library inside and loads no library of ours.
set(KORVANE_PROGRAMS_USING_LIBRARY Korvane_Utility korvane)
# In a relocatable tree they find it in the lib directory beside their own
# bin directory; otherwise they carry no search path at all.
file(RELATIVE_PATH KORVANE_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})

foreach(program Korvane_Utility korvane-sim korvane)
  if(TARGET ${program})
    if(KORVANE_RELOCATABLE AND program IN_LIST KORVANE_PROGRAMS_USING_LIBRARY)
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${KORVANE_BIN_TO_LIB}")
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # A program's man page is beside its sources, or in packaging/.
    get_target_property(program_dir ${program} SOURCE_DIR)
    if(EXISTS ${program_dir}/${program}.1)
      install(FILES ${program_dir}/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
      install(FILES ${KORVANE_PACKAGING_DIR}/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endif()
endforeach()

# Installs the systemd unit made from TEMPLATE (into OUTPUT) with VARIABLE
# naming DIR of the prefix installed to, which `cmake --install --prefix` may
# change: the unit is made at install time. A relative unit directory is
# under the prefix. A tree for a fixed prefix (a distribution's package)
# takes the directory this system's systemd reads units from, as its
# systemd.pc names it.
set(korvane_unit_dir "lib/systemd/system")
if(NOT KORVANE_RELOCATABLE AND NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_get_variable(korvane_systemd_unit_dir systemd systemdsystemunitdir)
    if(korvane_systemd_unit_dir)
      set(korvane_unit_dir "${korvane_systemd_unit_dir}")
    endif()
  endif()
endif()
set(KORVANE_SYSTEMD_UNIT_DIR "${korvane_unit_dir}" CACHE STRING
  "Where the systemd units are installed (relative: under the prefix)")
message(STATUS "systemd units go to ${KORVANE_SYSTEMD_UNIT_DIR}")
function(korvane_install_unit template output variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(code "set(${variable} \"${dir}\")")
  else()
    set(code "set(${variable} \"\${CMAKE_INSTALL_PREFIX}/${dir}\")")
  endif()
  install(CODE "${code}
    configure_file(\"${template}\" \"${output}\" @ONLY)")
  install(FILES ${output} DESTINATION ${KORVANE_SYSTEMD_UNIT_DIR})
endfunction()

if(TARGET korvane)
  # The command-line tool's completion for bash, the unit that keeps
  # `korvane watch --suspend-on-sleep-key` running and the timer that feeds
  # node_exporter's textfile directory (installed, not enabled).
  install(FILES ${PROJECT_SOURCE_DIR}/Tool/korvane.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME korvane)
  # The unit names the bindir of the prefix installed to, which
  # `cmake --install --prefix` may change: it is made at install time.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(korvane_bindir_code "set(KORVANE_INSTALLED_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
  else()
    set(korvane_bindir_code "set(KORVANE_INSTALLED_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")")
  endif()
  foreach(unit korvane-events.service korvane-metrics.service)
    install(CODE "${korvane_bindir_code}
      configure_file(\"${PROJECT_SOURCE_DIR}/Tool/${unit}.in\" \"${PROJECT_BINARY_DIR}/Tool/${unit}\" @ONLY)")
    install(FILES ${PROJECT_BINARY_DIR}/Tool/${unit} DESTINATION ${KORVANE_SYSTEMD_UNIT_DIR})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/Tool/korvane-metrics.timer DESTINATION ${KORVANE_SYSTEMD_UNIT_DIR})

  # korvane publish's unit (installed, not enabled) names its settings file
  # under the sysconfdir installed to, made at install time as above.
  get_property(korvane_publish GLOBAL PROPERTY KORVANE_TOOL_PUBLISH)
  if(korvane_publish)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_SYSCONFDIR}")
      set(korvane_sysconfdir_code "set(KORVANE_INSTALLED_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")")
    else()
      set(korvane_sysconfdir_code
        "set(KORVANE_INSTALLED_SYSCONFDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")")
    endif()
    install(CODE "${korvane_bindir_code}
      ${korvane_sysconfdir_code}
      configure_file(\"${PROJECT_SOURCE_DIR}/Tool/korvane-publish.service.in\"
        \"${PROJECT_BINARY_DIR}/Tool/korvane-publish.service\" @ONLY)")
    install(FILES ${PROJECT_BINARY_DIR}/Tool/korvane-publish.service DESTINATION ${KORVANE_SYSTEMD_UNIT_DIR})
    install(FILES ${PROJECT_SOURCE_DIR}/Tool/korvane-publish.conf DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/korvane
      RENAME publish.conf)
  endif()

endif()

# The line daemon, its units and its man page.
if(TARGET korvaned)
  install(TARGETS korvaned RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/Daemon/korvaned.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  korvane_install_unit(${PROJECT_SOURCE_DIR}/Daemon/korvaned.service.in
    ${PROJECT_BINARY_DIR}/Daemon/korvaned.service KORVANE_INSTALLED_SBINDIR ${CMAKE_INSTALL_SBINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/Daemon/korvaned.socket DESTINATION ${KORVANE_SYSTEMD_UNIT_DIR})
endif()

if(TARGET Korvane_Utility)
  # Named after the program, whose name Qt gives its windows as their class
  # (X11) and app id (Wayland): that is how the desktop pairs the running
  # window with this entry and its icon.
  install(FILES ${KORVANE_PACKAGING_DIR}/Korvane_Utility.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${KORVANE_PACKAGING_DIR}/Korvane_Utility.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # What software centres show of it (AppStream).
  install(FILES ${KORVANE_PACKAGING_DIR}/invalid.korvane.Korvane_Utility.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# --- The test of the installed tree -----------------------------------------

if(KORVANE_BUILD_TESTS AND NOT WIN32)
  # Installs this build into a temporary prefix, builds host programs against
  # it the two usual ways and runs them against the installed simulator.
  # Sanitized builds give the host programs the same sanitizers, since an
  # instrumented library needs an instrumented program.
  if(KORVANE_SANITIZE)
    set(KORVANE_CONSUMER_FLAGS "-fsanitize=${KORVANE_SANITIZE} -fno-omit-frame-pointer")
  else()
    set(KORVANE_CONSUMER_FLAGS "")
  endif()
  if(KORVANE_RELOCATABLE)
    set(KORVANE_RELOCATABLE_FLAG 1)
  else()
    set(KORVANE_RELOCATABLE_FLAG 0)
  endif()
  add_test(NAME korvane_install
    COMMAND bash ${KORVANE_PACKAGING_DIR}/tests/install_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(korvane_install PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    ENVIRONMENT "CC=${CMAKE_C_COMPILER};CXX=${CMAKE_CXX_COMPILER};CFLAGS=${KORVANE_CONSUMER_FLAGS};LDFLAGS=${KORVANE_CONSUMER_FLAGS};CMAKE_GENERATOR=${CMAKE_GENERATOR};KORVANE_VERSION=${PROJECT_VERSION};KORVANE_BINDIR=${CMAKE_INSTALL_BINDIR};KORVANE_LIBDIR=${CMAKE_INSTALL_LIBDIR};KORVANE_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR};KORVANE_DATADIR=${CMAKE_INSTALL_DATADIR};KORVANE_MANDIR=${CMAKE_INSTALL_MANDIR};KORVANE_PYTHON=${KORVANE_PYTHON};KORVANE_PYTHONDIR=${KORVANE_PYTHON_INSTALL_DIR};KORVANE_SYSTEMD_UNIT_DIR=${KORVANE_SYSTEMD_UNIT_DIR};KORVANE_RELOCATABLE=${KORVANE_RELOCATABLE_FLAG}")
endif()
