// main() of the Windows test programs.
//
// The library binds its trace to the console ("CONOUT$"), so the tests need
// a console whose screen they can read back. Started from a Unix shell under
// Wine (or from a service on Windows) a program has none, and one made with
// AllocConsole would need a window. So the program starts itself again with
// a console of its own that has no window (CREATE_NO_WINDOW), hands the copy
// its standard handles, so the test output still goes where ours goes, and
// ends with the copy's exit code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr const char* kChildFlag = "--korvane-console-child";

int runInOwnConsole() {
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return 1;
    // The child gets our command line with the flag in front of the rest.
    const char* rest = GetCommandLineA();
    if (*rest == '"') {
        rest = std::strchr(rest + 1, '"');
        rest = rest ? rest + 1 : "";
    } else {
        while (*rest != '\0' && *rest != ' ' && *rest != '\t') ++rest;
    }
    std::string command = std::string("\"") + self + "\" " + kChildFlag + rest;

    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &start, &child)) {
        std::fprintf(stderr, "cannot start the test program in a console of its own (error %lu)\n",
                     GetLastError());
        return 1;
    }
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], kChildFlag) != 0) return runInOwnConsole();
    // Drop the flag; GoogleTest sees the caller's arguments only.
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
