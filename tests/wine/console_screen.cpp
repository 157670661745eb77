/*
 * Reads back and clears the console the test program is attached to. Each clear or read opens the
 * screen buffer afresh through Screen and closes it on return, so no handle or text is kept
 * between calls. The two searches work on a new snapshot from consoleText.
 */
#include "console_screen.h"

#include <windows.h>

#include <vector>

namespace korvane::wine {
namespace {

constexpr SHORT kColumns = 240;
constexpr SHORT kRows = 3000;

// The console's screen buffer, as the library opens it.
class Screen {
public:
    Screen()
        : handle_(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {}
    ~Screen() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // A copy would close the same handle a second time.
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

}  // namespace

void clearConsole() {
    Screen screen;
    if (!screen.valid()) return;
    SetConsoleScreenBufferSize(screen.get(), COORD{kColumns, kRows});
    // The size is read back because the resize may be refused; the fill then covers whatever size
    // is in effect.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(screen.get(), &info)) return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD written = 0;
    FillConsoleOutputCharacterA(screen.get(), ' ', cells, COORD{0, 0}, &written);
    SetConsoleCursorPosition(screen.get(), COORD{0, 0});
}

std::string consoleText() {
    Screen screen;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!screen.valid() || !GetConsoleScreenBufferInfo(screen.get(), &info)) return {};
    std::string text;
    std::vector<char> row(static_cast<size_t>(info.dwSize.X));
    // The cursor's own row is included, so a cleared screen gives "\n", not an empty string.
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD got = 0;
        if (!ReadConsoleOutputCharacterA(screen.get(), row.data(), static_cast<DWORD>(row.size()), COORD{0, y},
                                         &got))
            break;
        while (got > 0 && row[got - 1] == ' ') --got;
        text.append(row.data(), got);
        text += '\n';
    }
    return text;
}

bool consoleShows(const std::string& what, uint32_t timeoutMs) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // Looking before checking the time gives one look even with a timeout of 0.
        if (consoleText().find(what) != std::string::npos) return true;
        if (GetTickCount64() - start >= timeoutMs) return false;
        Sleep(20);
    }
}

size_t consoleCount(const std::string& what) {
    const std::string text = consoleText();
    size_t n = 0;
    // Stepping by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace korvane::wine
