/* A host program built as Microsoft's tools build one (clang-cl, lld-link,
   on x86 with /safeseh as link.exe does by default) against the SDK's
   Korvane.lib: without a C runtime, whose import libraries only an MSVC
   installation has, and with the few functions of kernel32 it needs
   declared here. Exit status 0 when it read the MCU's version through
   Korvane.dll. */
#include "Korvane.h"

__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long count,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int status);

static unsigned long put(char *at, const char *text) {
    unsigned long n = 0;
    while (text[n] != '\0') {
        at[n] = text[n];
        ++n;
    }
    return n;
}

void __cdecl start(void) {
    int version = 0;
    const int connected = Connect();
    const int read = connected == KORVANE_OK ? GetMCUVersion(&version) : connected;
    Disconnect();
    char line[80];
    unsigned long n = put(line, read == KORVANE_OK && version > 0 ? "read the MCU version\r\n"
                                                                   : "no MCU version\r\n");
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), line, n, &written, 0);
    ExitProcess(read == KORVANE_OK && version > 0 ? 0 : 1);
}
