#include "readings.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Korvane.h"
#include "result_text.h"

namespace korvane::tool {

bool Reading::ok() const { return result == KORVANE_OK; }

namespace {

Reading readOnce(const Group& group) {
    Reading reading{&group, 0, std::vector<int>(group.fields.size(), 0)};
    int values[kMaxFields] = {};
    reading.result = group.read(values);
    if (reading.ok()) reading.values.assign(values, values + group.fields.size());
    return reading;
}

}  // namespace

// An answer that comes after its request gave up (-4) is taken by the next
// request of the same item, which may be another port's: the group is read
// again at once, where that late answer is its own, and the second read is
// what counts. When it succeeds, its own answer may still be on its way
// (a peer that is late once is often late again): twice the request's time
// passes before anything else is asked, so that no other request of the
// item takes that answer.
Reading readGroup(const Group& group) {
    const Reading first = readOnce(group);
    if (first.result != KORVANE_NO_ANSWER) return first;
    const Reading second = readOnce(group);
    const int answerMs = group.route == Route::Relay ? 2000 : 1000;
    if (second.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(2 * answerMs));
    return second;
}

namespace {

Request requestOf(const Group& group) { return group.route == Route::Relay ? Request::Relay : Request::Get; }

// What a line shows in place of its value.
std::string lineText(const Line& line) {
    if (!line.failure.empty()) return "? " + line.failure;
    if (!line.reading->ok()) return "? " + resultText(line.reading->result, requestOf(*line.reading->group));
    return valueText(line.field.field(), line.reading->values[static_cast<size_t>(line.field.index)]);
}

}  // namespace

int printText(std::FILE* out, const std::vector<Line>& lines, bool headings) {
    size_t width = 0;
    for (const Line& line : lines) width = std::max(width, std::string(line.field.field().name).size());
    const char* family = nullptr;
    for (const Line& line : lines) {
        if (headings && (family == nullptr || std::string(family) != line.field.group->family)) {
            family = line.field.group->family;
            std::fprintf(out, "%s\n", family);
        }
        std::fprintf(out, "%s%-*s  %s\n", headings ? "  " : "", static_cast<int>(width), line.field.field().name,
                     lineText(line).c_str());
    }
    return static_cast<int>(width);
}

nlohmann::json jsonValue(const Field& field, int value) {
    switch (field.kind) {
        case Kind::Volts: return static_cast<double>(value) / field.scale;
        case Kind::Time: return valueText(field, value);
        default: return value;
    }
}

nlohmann::json failureJson(int code, const std::string& name, const std::string& message) {
    return {{"code", code}, {"name", name}, {"message", message}};
}

nlohmann::json linesJson(const std::vector<Line>& lines) {
    nlohmann::json values = nlohmann::json::object(), texts = nlohmann::json::object(),
                   failed = nlohmann::json::object();
    for (const Line& line : lines) {
        const Field& field = line.field.field();
        if (!line.failure.empty()) {
            failed[field.name] = failureJson(line.failureCode, line.failureName, line.failure);
        } else if (!line.reading->ok()) {
            const Request request = requestOf(*line.reading->group);
            failed[field.name] = failureJson(line.reading->result, resultName(line.reading->result, request),
                                             resultSentence(line.reading->result, request));
        } else {
            const int value = line.reading->values[static_cast<size_t>(line.field.index)];
            values[field.name] = jsonValue(field, value);
            const Kind k = field.kind;
            if (k == Kind::Choice || k == Kind::LinkStatus || k == Kind::Letter || k == Kind::Hex)
                texts[field.name] = valueText(field, value);
        }
    }
    return {{"values", values}, {"texts", texts}, {"failed", failed}};
}

}  // namespace korvane::tool
