/*
 * Keeps JSON records in segment files, one per line behind a checksum, so that a reader can tell
 * where a crash or a full disk cut the writing short. readSegment() returns the whole records and
 * the length they fill; SegmentWriter::reopen() takes that length, cuts the rest off and goes on
 * from there. New records are made by recordLine() and added by append(), but are sure to be on
 * disk only after sync(). The writer's calls return 0 or a negative errno.
 */
#include "publish_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace korvane::tool {

namespace {

constexpr size_t kCrcDigits = 8;

// Covers the JSON text alone, not the digits, the space or the newline; recordLine() and
// recordOf() must agree on this.
uint32_t crcOf(const char* text, size_t length) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(length)));
}

// write() may take only a part, so it is repeated for the rest. After an error some bytes may
// already be in the file, which append() cuts off again.
int writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

bool readAll(const std::string& path, std::string* text, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// The record of one line, or a null json when the line is damaged.
nlohmann::json recordOf(const std::string& line) {
    // The shortest line taken is 8 digits, a space and one character of text.
    if (line.size() < kCrcDigits + 2 || line[kCrcDigits] != ' ') return nullptr;
    uint32_t crc = 0;
    for (size_t i = 0; i < kCrcDigits; ++i) {
        const char c = line[i];
        // Only lower-case digits are taken, since recordLine() writes no others.
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return nullptr;
        crc = crc << 4 | static_cast<uint32_t>(digit);
    }
    const char* text = line.data() + kCrcDigits + 1;
    const size_t length = line.size() - kCrcDigits - 1;
    if (crcOf(text, length) != crc) return nullptr;
    nlohmann::json record = nlohmann::json::parse(text, text + length, nullptr, false);
    return record.is_object() ? record : nlohmann::json(nullptr);
}

}  // namespace

// When the file cannot be read, the contents are empty and why is set; an empty file gives empty
// contents too, but leaves why alone.
SegmentContents readSegment(const std::string& path, std::string* why) {
    SegmentContents contents;
    std::string text;
    if (!readAll(path, &text, why)) return contents;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // A line without its newline was torn while written.
        nlohmann::json record = end == std::string::npos ? nullptr : recordOf(text.substr(at, end - at));
        // Reading ends at the first bad line, and whatever follows counts as damaged, even whole
        // lines. With two good lines of 40 bytes and 12 torn bytes, wholeBytes is 80 and damaged
        // holds the 12.
        if (record.is_null()) break;
        contents.records.push_back(std::move(record));
        at = end + 1;
    }
    contents.wholeBytes = static_cast<off_t>(at);
    contents.damaged = text.substr(at);
    return contents;
}

// dump() without indentation escapes newlines inside texts, so a record stays on one line and the
// newline can end it.
std::string recordLine(const nlohmann::json& record) {
    const std::string text = record.dump();
    char crc[kCrcDigits + 2];
    std::snprintf(crc, sizeof crc, "%08x ", crcOf(text.data(), text.size()));
    return crc + text + "\n";
}

SegmentWriter::~SegmentWriter() { close(); }

SegmentWriter::SegmentWriter(SegmentWriter&& other) noexcept : fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
}

SegmentWriter& SegmentWriter::operator=(SegmentWriter&& other) noexcept {
    // Without this test, assigning a writer to itself would close its own file.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        size_ = other.size_;
        other.fd_ = -1;
    }
    return *this;
}

void SegmentWriter::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The first record is written and synced under a temporary name before the rename, so path never
// names a file with half a record. The descriptor follows the file through the rename and serves
// the appends.
int SegmentWriter::create(const std::string& path, const nlohmann::json& first) {
    close();
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    const std::string line = recordLine(first);
    int result = writeAll(fd, line.data(), line.size());
    if (result == 0 && ::fdatasync(fd) != 0) result = -errno;
    if (result == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) result = -errno;
    if (result != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return result;
    }
    const size_t slash = path.rfind('/');
    // Makes the new name itself last. If this fails, the error is returned, but the writer is open
    // on the file all the same.
    result = syncDirectory(slash == std::string::npos ? "." : path.substr(0, slash));
    fd_ = fd;
    size_ = static_cast<off_t>(line.size());
    return result;
}

int SegmentWriter::reopen(const std::string& path, off_t wholeBytes) {
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct stat st {};
    // Cuts off the damaged tail and syncs the cut before anything is added behind it.
    if (::fstat(fd, &st) != 0 || (st.st_size != wholeBytes && (::ftruncate(fd, wholeBytes) != 0 || ::fdatasync(fd) != 0))) {
        const int error = -errno;
        ::close(fd);
        return error;
    }
    // The file is not opened for appending, so writing would otherwise start at byte 0 and
    // overwrite the first records.
    if (::lseek(fd, wholeBytes, SEEK_SET) < 0) {
        const int error = -errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    size_ = wholeBytes;
    return 0;
}

int SegmentWriter::append(const std::string& line) {
    if (fd_ < 0) return -EBADF;
    const int result = writeAll(fd_, line.data(), line.size());
    if (result == 0) {
        size_ += static_cast<off_t>(line.size());
        return 0;
    }
    // A part written (the disk filled up in the middle): cut back, so that
    // the next record follows the last whole one.
    if (::ftruncate(fd_, size_) != 0 || ::lseek(fd_, size_, SEEK_SET) < 0) close();
    return result;
}

int SegmentWriter::sync() {
    if (fd_ < 0) return -EBADF;
    return ::fdatasync(fd_) == 0 ? 0 : -errno;
}

int syncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int result = ::fsync(fd) == 0 ? 0 : -errno;
    ::close(fd);
    return result;
}

}  // namespace korvane::tool
