#include "publish_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace korvane::tool {

namespace fs = std::filesystem;

namespace {

constexpr int kSequenceDigits = 20;
const char* const kStateFile = "state.json";

// The sequence number a message file is named after; 0 for any other name
// (a file half written when the program stopped ends in .tmp).
uint64_t sequenceOfName(const std::string& name) {
    if (name.size() != kSequenceDigits + 5 || name.substr(kSequenceDigits) != ".json") return 0;
    uint64_t n = 0;
    for (int i = 0; i < kSequenceDigits; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return n;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

EventQueue::EventQueue(std::string dir, size_t limit) : dir_(std::move(dir)), limit_(limit) {
    std::error_code error;
    fs::create_directories(dir_, error);
    if (error) throw QueueError{"the queue's directory " + dir_ + " cannot be made: " + error.message()};
    load();
    // The state is written at once, so that a directory the program may
    // not write to is found now, not with the first event.
    saveState();
}

std::string EventQueue::pathOf(uint64_t sequence) const {
    char name[kSequenceDigits + 8];
    std::snprintf(name, sizeof name, "%020llu.json", static_cast<unsigned long long>(sequence));
    return dir_ + "/" + name;
}

// Written beside, then renamed: a file is either whole or not there.
void EventQueue::writeFile(const std::string& path, const std::string& text) const {
    const std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(temporary.c_str());
        throw QueueError{"cannot write " + path + ": " + why};
    }
}

void EventQueue::saveState() const {
    writeFile(dir_ + "/" + kStateFile, nlohmann::json{{"next_sequence", next_}, {"dropped", dropped_}}.dump() + "\n");
}

void EventQueue::load() {
    const nlohmann::json state = nlohmann::json::parse(readFile(fs::path(dir_) / kStateFile), nullptr, false);
    if (state.is_object()) {
        next_ = std::max<uint64_t>(1, state.value("next_sequence", uint64_t{1}));
        dropped_ = state.value("dropped", uint64_t{0});
    }
    std::vector<uint64_t> sequences;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, error)) {
        if (const uint64_t n = sequenceOfName(entry.path().filename().string())) sequences.push_back(n);
    }
    if (error) throw QueueError{"the queue's directory " + dir_ + " cannot be read: " + error.message()};
    std::sort(sequences.begin(), sequences.end());
    for (uint64_t n : sequences) {
        next_ = std::max(next_, n + 1);
        nlohmann::json message = nlohmann::json::parse(readFile(pathOf(n)), nullptr, false);
        if (!message.is_object()) {
            // Not written by this program: set aside, not sent and not lost.
            std::rename(pathOf(n).c_str(), (pathOf(n) + ".bad").c_str());
            continue;
        }
        entries_.push_back({n, std::move(message)});
    }
    while (entries_.size() > limit_) dropOldest();
}

void EventQueue::dropOldest() {
    std::remove(pathOf(entries_.front().sequence).c_str());
    entries_.pop_front();
    ++dropped_;
}

uint64_t EventQueue::push(nlohmann::json message) {
    const uint64_t sequence = next_;
    message["sequence"] = sequence;
    writeFile(pathOf(sequence), message.dump());
    entries_.push_back({sequence, std::move(message)});
    ++next_;
    while (entries_.size() > limit_) dropOldest();
    saveState();
    return sequence;
}

std::string EventQueue::payloadToSend(size_t i) {
    if (i != 0 || dropped_ == 0) return entries_[i].message.dump();
    nlohmann::json message = entries_[i].message;
    message["dropped"] = dropped_;
    told_ = {entries_[i].sequence, dropped_};
    return message.dump();
}

void EventQueue::remove(uint64_t sequence) {
    // The count that went out with this event is told once the broker has it.
    if (told_.count > 0 && told_.sequence == sequence) {
        dropped_ -= std::min(dropped_, told_.count);
        told_ = {};
    }
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.sequence == sequence; });
    if (it != entries_.end()) {
        std::remove(pathOf(sequence).c_str());
        entries_.erase(it);
    }
    saveState();
}

}  // namespace korvane::tool
