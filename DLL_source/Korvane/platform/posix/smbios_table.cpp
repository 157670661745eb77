// The raw SMBIOS structure table, as the kernel exports it from firmware,
// and the BIOS version that the kernel decodes from it for every user.
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace korvane::platform {

namespace {

constexpr const char* kTablePath = "/sys/firmware/dmi/tables/DMI";
constexpr const char* kBiosVersionPath = "/sys/class/dmi/id/bios_version";

// read() that retries when a signal interrupts it.
ssize_t readSome(int fd, void* data, size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, data, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Reads the whole file; sysfs reports size 0 in stat, so read until EOF.
long readAll(int fd, uint8_t* buffer, size_t capacity) {
    size_t filled = 0;
    while (filled < capacity) {
        const ssize_t got = readSome(fd, buffer + filled, capacity - filled);
        if (got < 0) return 0;  // unreadable: as good as no table
        if (got == 0) return static_cast<long>(filled);
        filled += static_cast<size_t>(got);
    }
    // The buffer is full: the table fits only if nothing follows.
    uint8_t extra;
    const ssize_t got = readSome(fd, &extra, 1);
    if (got < 0) return 0;
    return got == 0 ? static_cast<long>(filled) : -1;
}

}  // namespace

long smbiosReadTable(uint8_t* buffer, size_t capacity) {
    if (buffer == nullptr && capacity > 0) return 0;
    const int fd = ::open(kTablePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;  // no SMBIOS, or not permitted to read it
    const long length = readAll(fd, buffer, capacity);
    ::close(fd);
    return length;
}

long biosVersionAttribute(char* buffer, size_t capacity) {
    if (buffer == nullptr) return -1;
    const int fd = ::open(kBiosVersionPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const long length = readAll(fd, reinterpret_cast<uint8_t*>(buffer), capacity);
    ::close(fd);
    // readAll gives 0 for a read error too: an empty file holds no line
    // either, so both are "no text".
    if (length <= 0) return -1;
    // The kernel ends the text with one line feed.
    return buffer[length - 1] == '\n' ? length - 1 : length;
}

}  // namespace korvane::platform
