// Every value the board reports, by the name the command line uses.
//
// A group is what one get export reads (and, where the board takes it, what
// one set export writes back): the WWAN group holds wwan1, wwan1.wakeup and
// wwan2. A field is one value of a group. `korvane set wwan2=off` reads the
// WWAN group, changes that field alone and writes the group back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane::tool {

// How a field's number reads and how a set takes it.
enum class Kind {
    Number,      // a whole number, with a unit or none
    Choice,      // one of a list of texts (numbers outside it read "Undefined")
    Volts,       // millivolts (or other units, see Field::scale), shown in volts
    Celsius,     // whole degrees Celsius
    Time,        // hour << 16 | minute << 8 | second, shown HH:MM:SS
    Hex,         // a status word, shown in hexadecimal
    Letter,      // a revision number, shown as a letter: 0 is "A"
    LinkStatus,  // a PoE port's detection and classification code
};

struct Choice {
    int value;
    const char* text;
};

struct Field {
    const char* name;     // what the command line calls it: "wwan1.wakeup"
    const char* meaning;  // one line for `korvane list`
    Kind kind;
    const char* unit;     // "Hz", "s", ... ("" for none)
    std::span<const Choice> choices;
    int setMin, setMax;   // what a set accepts (when the group can be set)
    int scale;            // Volts: units per volt (1000 for millivolts)
    const char* metric;   // metrics family, without the "korvane_" prefix
    // Its labels, e.g. port="3" ("" for none). In a family whose name ends
    // in _info (the versions) the name of the label that carries the value.
    const char* labels;
};

// Where a request goes, which decides how its failures are worded.
enum class Route { Mcu, Relay };

constexpr int kMaxFields = 8;

struct Group {
    const char* name;    // "wwan"; the success gauge's label
    const char* family;  // heading in `korvane status`
    Route route;
    std::vector<Field> fields;
    // Reads every field of the group into values (in field order); the
    // result code of the export.
    int (*read)(int* values);
    // Writes values (in field order) back; changed has bit i set for each
    // field i the user named. Null for a group the board only reports.
    int (*write)(const int* values, unsigned changed);
};

// All groups, in the order `korvane status` shows them.
const std::vector<Group>& groups();

struct FieldRef {
    const Group* group = nullptr;
    int index = -1;  // into group->fields
    const Field& field() const { return group->fields[static_cast<size_t>(index)]; }
};

// The field of that name; group null when there is none.
FieldRef findField(const std::string& name);

// The field's value in words: "on", "12.6 V", "Good, Class 4", "06:30:00".
std::string valueText(const Field& field, int value);

// A whole number as the command line writes it: decimal ("010" is ten) or
// hexadecimal after 0x, a minus sign before either; false for anything
// else (blanks, a plus sign, more than nine digits).
bool parseNumber(const std::string& text, long* value);

// Parses what the user wrote for a field (a text of its choices, a number,
// exactly HH:MM:SS for a time) within what a set accepts. Empty error on success;
// otherwise a phrase naming what is allowed.
std::string parseValue(const Field& field, const std::string& text, int* value);

// Whether the field is a switch or a level: its choices are 0 and 1,
// "off"/"on" or "low"/"high".
bool isTwoState(const Field& field);

// What a set accepts, in words: "off, on" or "3 to 255 s".
std::string allowedText(const Field& field);

// The family whose groups go through the battery pack, read only when the
// pack answers.
inline constexpr const char* kBatteryPackFamily = "battery pack";

}  // namespace korvane::tool
