// Result codes of Korvane.h in words, from the table in result_codes.tsv.
#pragma once

#include <string>

namespace korvane::tool {

// What the result answered: the wording of some codes depends on it.
enum class Request { Get, Set, Relay, RelaySet, Connect };

// The name of the code in Korvane.h ("KORVANE_NO_ANSWER"); empty for a
// status byte of a refused set.
std::string resultName(int code, Request request);

// The sentence without the code: "no answer from the MCU within 1000 ms".
std::string resultSentence(int code, Request request);

// The sentence and the code: "no answer from the MCU within 1000 ms (-4)".
std::string resultText(int code, Request request);

// Why Connect got no line, by the system's error code of its failure
// (errno): the "port" rows of the table word a port that could not be opened,
// the "daemon" rows korvaned's answer, with {path} and {reason} (the system's
// text of the error) filled in. Empty when no row words the error.
std::string openFailureSentence(const char* context, int error, const std::string& path, const std::string& reason);

}  // namespace korvane::tool
