#include "platform/win32/port_name.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace korvane::platform::win32 {

namespace {

constexpr unsigned kHighestPort = 255;

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        const char a = (*text >= 'a' && *text <= 'z') ? static_cast<char>(*text - 'a' + 'A') : *text;
        if (a != *prefix) return false;
    }
    return true;
}

}  // namespace

bool parseComName(const char* name, unsigned* number) {
    if (name == nullptr) return false;
    if (std::string_view(name).substr(0, 4) == "\\\\.\\") name += 4;
    if (!startsWithNoCase(name, "COM")) return false;
    const char* digits = name + 3;
    // No sign, no leading zero, no trailing text: "COM06" and "COM6 " are
    // not names the system knows.
    if (*digits < '1' || *digits > '9') return false;
    unsigned n = 0;
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9') return false;
        n = n * 10 + static_cast<unsigned>(*d - '0');
        if (n > kHighestPort) return false;
    }
    *number = n;
    return true;
}

std::string comDevice(unsigned number) {
    const std::string plain = "COM" + std::to_string(number);
    return number <= 9 ? plain : "\\\\.\\" + plain;
}

bool boardPortVariable(unsigned* number) {
    *number = 0;
    // As UTF-16, the environment's own form: a port name is plain ASCII, and
    // a value with anything else in it names no port.
    std::wstring wide(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(L"KORVANE_PORT", wide.data(), static_cast<DWORD>(wide.size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (n < wide.size()) {
            wide.resize(n);
            break;
        }
        wide.assign(n, L'\0');  // n counts the terminating zero here
    }
    std::string value;
    for (const wchar_t c : wide) {
        if (c >= 0x80) return true;
        value.push_back(static_cast<char>(c));
    }
    parseComName(value.c_str(), number);
    return true;
}

}  // namespace korvane::platform::win32
