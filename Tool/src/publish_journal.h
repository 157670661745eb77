// The files of the publisher's journal: append-only segments of records,
// each record one line
//
//   8 hex digits (the CRC-32 of the text), a space, the text (JSON), "\n"
//
// so that a line torn by a power cut, or damaged since, is told from a
// whole one. A segment is created beside its name (".tmp"), synced and
// renamed, so that it exists only with its first record whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::tool {

// A segment as found on disk: its whole records, in order, up to the first
// damaged one; what came from there on is damaged (torn or changed).
struct SegmentContents {
    std::vector<nlohmann::json> records;
    off_t wholeBytes = 0;  // the length of the whole records
    std::string damaged;   // the rest
};

// Empty with the reason in *why when the file cannot be read.
SegmentContents readSegment(const std::string& path, std::string* why);

// One record's line.
std::string recordLine(const nlohmann::json& record);

// The segment records are appended to. Every call gives 0 or a negative errno.
class SegmentWriter {
public:
    SegmentWriter() = default;
    ~SegmentWriter();
    SegmentWriter(SegmentWriter&& other) noexcept;
    SegmentWriter& operator=(SegmentWriter&& other) noexcept;

    // Creates path with its first record, synced, and syncs the directory.
    int create(const std::string& path, const nlohmann::json& first);
    // Opens path to append after its whole records: a damaged rest is cut
    // off (and the cut synced).
    int reopen(const std::string& path, off_t wholeBytes);

    bool isOpen() const { return fd_ >= 0; }
    off_t size() const { return size_; }
    // A line written whole, or nothing: a failed write is cut back.
    int append(const std::string& line);
    int sync();

private:
    void close();
    int fd_ = -1;
    off_t size_ = 0;
};

// Syncs a directory, so that files created or renamed in it stay.
int syncDirectory(const std::string& dir);

}  // namespace korvane::tool
