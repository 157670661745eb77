// The exports' table of arguments and result codes, as the library itself
// holds it: each request export is called once with a request observer set
// (link/transaction.h), which tells the item it asks for and the checks it
// makes; the item table says where the item lives; result_codes.tsv words
// the results; the tool's value table names the values. Only the exports
// that send no request have rows of their own here.
#pragma once

#include <string>
#include <vector>

namespace korvane::exports {

// What an argument may hold.
struct Argument {
    std::string type;  // "int *", "const unsigned char *"
    std::string name;
    enum class Rule { Unchecked, NotNull, Range } rule = Rule::Unchecked;
    int low = 0, high = 0;  // Range
    std::vector<std::string> fields;  // the tool's names of this value
    std::string values;               // the tool's words for its values
};

struct Result {
    std::string code;  // "1", "2..255"
    std::string name;  // KORVANE_OK, or empty
    std::string sentence;
};

struct Export {
    std::string name;
    std::string returns;  // "int", "void", "bool"
    std::vector<Argument> arguments;
    std::string section;  // the header's comment above the export's group
    // Where the request goes ("the MCU: set 0x13"); empty for an export that
    // sends none.
    std::string request;
    bool set = false;
    bool relay = false;
    std::vector<Result> results;
    std::string note;  // for an export that sends no request: what it returns
};

struct Model {
    std::vector<Export> exports;  // in the header's order
    std::vector<std::string> errors;  // a table that does not agree with another
};

// header: Korvane.h; resultCodes: the text of result_codes.tsv.
Model buildModel(const std::string& header, const std::string& resultCodes);

// The table as text, the file that ships with the SDK.
std::string writeTable(const Model& model);

// The names the build knows as exports (exported_functions.cmake), sorted.
std::vector<std::string> buildExportNames();

// Calls the export with one int or pointer per argument (callback
// arguments get null); false when there is no export of that name.
struct CallArgument {
    int value = 0;
    void* pointer = nullptr;
};
bool callExport(const std::string& name, const CallArgument* arguments, int* result);

}  // namespace korvane::exports
