/*
 * Turns a line of text into a command with numeric arguments and runs it against a session.
 * parseLine splits the line, finds the command in the commands() table and converts each token by
 * the kind its Argument declares, so that numbers, tenths and words all become long values.
 * executeParsed runs the result and prints an "ok: " line, and execute joins both steps, printing
 * "error: " when parsing fails. Parsing never touches the session, so a line can be checked before
 * it is run.
 */
#include "tool/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace korvane::sim::tool {

namespace {

// Everything from the first '#' is dropped, so "a 12 # b" gives "a" and "12". Without a '#', find
// returns npos and substr keeps the whole line.
std::vector<std::string> tokensOf(const std::string& line) {
    const std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) tokens.push_back(token);
    return tokens;
}

bool parseInteger(const std::string& token, long* value) {
    if (token.empty()) return false;
    // A bare "0x" is too short to count as hex and then fails on the 'x'. The prefix must come
    // first, so "-0x10" is refused, and "010" is decimal 10.
    const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
    const bool negative = token[0] == '-';
    // Only plain digits after an optional sign or 0x: no blanks, no '+'.
    for (size_t i = hex ? 2 : (negative ? 1 : 0); i < token.size(); ++i) {
        const char c = token[i];
        const bool digit = c >= '0' && c <= '9';
        const bool hexDigit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!(digit || (hex && hexDigit))) return false;
    }
    // A lone minus passes the loop, which had no character left to check.
    if (token == "-") return false;
    // strtol signals overflow only through errno and never resets it, so an old error would reject
    // a good number.
    errno = 0;
    char* end = nullptr;
    *value = std::strtol(token.c_str(), &end, hex ? 16 : 10);
    return errno == 0 && end != nullptr && *end == '\0';
}

// "12.6" -> 126, "24" -> 240.
bool parseTenths(const std::string& token, long* value) {
    const size_t point = token.find('.');
    const std::string whole = token.substr(0, point);
    std::string fraction = point == std::string::npos ? "0" : token.substr(point + 1);
    // Exactly one digit must follow a point, so "12." and "12.65" both fail, as does ".5" for its
    // empty whole part. The length limit matters because strtol's overflow is not checked here.
    if (whole.empty() || whole.size() > 9 || fraction.size() != 1) return false;
    for (char c : whole + fraction)
        if (c < '0' || c > '9') return false;
    *value = std::strtol(whole.c_str(), nullptr, 10) * 10 + (fraction[0] - '0');
    return true;
}

// Turns 126 into "12.6" and 240 into "24.0". Expects no negative value, whose remainder would
// bring a second minus sign.
std::string tenthsText(long tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

std::string wordsOf(const Argument& arg) {
    std::string text;
    for (const char* word : arg.words) {
        if (!text.empty()) text += '|';
        text += word;
    }
    return text;
}

// Checks one argument; on success *value holds it, else *why says what the
// argument must be and what was given instead.
bool parseArg(const Argument& arg, const std::string& token, long* value, std::string* why) {
    const std::string given = ", not \"" + token + "\"";
    switch (arg.kind) {
        case ArgKind::Number:
            if (parseInteger(token, value) && *value >= arg.min && *value <= arg.max) return true;
            *why = std::string(arg.name) + " must be a whole number from " + std::to_string(arg.min) + " to " +
                   std::to_string(arg.max) + " (decimal, or hex with 0x)" + given;
            return false;
        case ArgKind::Tenths:
            if (parseTenths(token, value) && *value >= arg.min && *value <= arg.max) return true;
            *why = std::string(arg.name) + " must be a number from " + tenthsText(arg.min) + " to " +
                   tenthsText(arg.max) + " with at most one decimal" + given;
            return false;
        case ArgKind::Word:
            // The value is the word's position in the list, so reordering an argument's words
            // changes what its command receives.
            for (size_t i = 0; i < arg.words.size(); ++i) {
                if (token == arg.words[i]) {
                    *value = static_cast<long>(i);
                    return true;
                }
            }
            *why = std::string(arg.name) + " must be " + wordsOf(arg) + given;
            return false;
        case ArgKind::Command:
            // As with words, the value is an index, here into commands().
            for (size_t i = 0; i < commands().size(); ++i) {
                if (token == commands()[i].name) {
                    *value = static_cast<long>(i);
                    return true;
                }
            }
            *why = "there is no command \"" + token + "\"";
            return false;
    }
    return false;
}

}  // namespace

std::string syntaxOf(const Command& command) {
    std::string text = command.name;
    for (const Argument& arg : command.args) {
        const std::string shown = arg.kind == ArgKind::Word ? wordsOf(arg) : arg.name;
        text += arg.optional ? " [" + shown + "]" : " " + shown;
    }
    return text;
}

bool parseLine(const std::string& line, ParsedLine* parsed, std::string* error) {
    *parsed = ParsedLine{};
    const std::vector<std::string> tokens = tokensOf(line);
    // A blank or comment-only line is no error: it succeeds with a null command, which
    // executeParsed skips.
    if (tokens.empty()) return true;
    const Command* command = nullptr;
    for (const Command& candidate : commands())
        if (tokens[0] == candidate.name) command = &candidate;
    if (command == nullptr) {
        *error = "unknown command \"" + tokens[0] + "\" (\"help\" lists the commands)";
        return false;
    }
    const std::string usage = " (usage: " + syntaxOf(*command) + ")";
    const size_t given = tokens.size() - 1;
    if (given > command->args.size()) {
        *error = std::string(command->name) + ": too many arguments" + usage;
        return false;
    }
    Values values;
    for (size_t i = 0; i < command->args.size(); ++i) {
        const Argument& arg = command->args[i];
        // With two arguments and one token given, the first is parsed and the second takes its
        // fallback, which is not range-checked. Tokens are matched by position alone, so a
        // required argument after an omitted optional one is reported missing.
        if (i >= given) {
            if (!arg.optional) {
                *error = std::string(command->name) + ": " + arg.name + " is missing" + usage;
                return false;
            }
            values.push_back(arg.fallback);
            continue;
        }
        long value = 0;
        std::string why;
        if (!parseArg(arg, tokens[i + 1], &value, &why)) {
            *error = std::string(command->name) + ": " + why + usage;
            return false;
        }
        values.push_back(value);
    }
    // Filled in only after every argument has passed, so a failed parse leaves the command null
    // and no half-read values.
    parsed->command = command;
    parsed->values = std::move(values);
    return true;
}

void executeParsed(Session& session, Output& out, const ParsedLine& parsed, const std::string& prefix) {
    if (parsed.command == nullptr) return;
    // The command runs before the line is printed, as its returned text is part of that line.
    out.line(prefix + "ok: " + parsed.command->run(session, parsed.values));
}

// False means only that the line did not parse; whatever text the command returns counts as
// success.
bool execute(Session& session, Output& out, const std::string& line, const std::string& prefix) {
    ParsedLine parsed;
    std::string error;
    if (!parseLine(line, &parsed, &error)) {
        out.line(prefix + "error: " + error);
        return false;
    }
    executeParsed(session, out, parsed, prefix);
    return true;
}

}  // namespace korvane::sim::tool
