# The SDK's Korvane.def: the linker's, with the DLL's name first.
#   cmake -DIN=Korvane.def -DOUT=sdk/Korvane.def -P sdk_def.cmake
file(READ ${IN} exports)
file(WRITE ${OUT} "LIBRARY Korvane.dll\n${exports}")
