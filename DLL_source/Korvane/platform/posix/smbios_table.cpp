// The raw SMBIOS structure table, as the kernel exports it from firmware.
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"

namespace korvane::platform {

namespace {

constexpr const char* kTablePath = "/sys/firmware/dmi/tables/DMI";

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

}  // namespace korvane::platform
