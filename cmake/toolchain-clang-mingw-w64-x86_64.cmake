# Cross build for x86_64 Windows with clang's MinGW target and lld, which
# write CodeView debugging information and a PDB beside each DLL (what
# Visual Studio and WinDbg read), from the same sources as the GCC build:
#   cmake -S . -B build-pdb -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-clang-mingw-w64-x86_64.cmake
# Headers, C++ runtime and import libraries are those of Debian's mingw-w64
# (g++-mingw-w64-x86-64), its "-posix" flavour as in the GCC build;
# clang, lld and llvm from Debian's clang, lld and llvm.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KORVANE_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KORVANE_MINGW_TRIPLE})
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLE}-windres)
# The export, import and resource checks read the files with binutils' objdump.
set(CMAKE_OBJDUMP ${KORVANE_MINGW_TRIPLE}-objdump)

# clang finds MinGW's C headers, not GCC's C++ runtime of the posix flavour.
set(_korvane_gcc /usr/lib/gcc/${KORVANE_MINGW_TRIPLE}/12-posix)
set(CMAKE_CXX_FLAGS_INIT
  "-isystem ${_korvane_gcc}/include/c++ -isystem ${_korvane_gcc}/include/c++/${KORVANE_MINGW_TRIPLE} -gcodeview")
set(CMAKE_C_FLAGS_INIT "-gcodeview")
# The posix flavour's threads are winpthreads, which g++-posix adds itself.
# The PDB is named after the DLL, and the DLL names it without the build's
# directory. The compile flags reach the link line too, where clang has no
# use for -gcodeview.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-fuse-ld=lld -L${_korvane_gcc} -lpthread -Wl,--pdb= -Wl,-Xlink=/pdbaltpath:%_PDB% -Wno-unused-command-line-argument")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
