// korvane-export-table HEADER RESULT_CODES OUTPUT
// korvane-export-table HEADER RESULT_CODES --check FILE
//
// Writes the exports' table of arguments and result codes (docs/exports.txt
// in the source tree), or checks that FILE is what it would write now.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "export_table/export_model.h"

namespace {

// Fails only when the file cannot be opened; an empty file gives true and an empty text. Binary
// mode keeps line endings as they are on disk, so a check sees a CR that the table lacks.
bool readFile(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

// The first line where the two differ, for the message of a failed check.
int firstDifference(const std::string& a, const std::string& b, std::string* was, std::string* now) {
    // Counts lines from 1 and returns 0 for no difference. With "a\nb" against "a" it returns 2,
    // was holding "b" and now left empty.
    std::istringstream x(a), y(b);
    int line = 1;
    for (;; ++line) {
        const bool moreX = static_cast<bool>(std::getline(x, *was));
        const bool moreY = static_cast<bool>(std::getline(y, *now));
        // A getline on a stream already at its end can leave the string untouched, so the previous
        // line would show up in the message.
        if (!moreX) was->clear();
        if (!moreY) now->clear();
        if (!moreX && !moreY) return 0;
        if (!moreX || !moreY || *was != *now) return line;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[3] is read only when it exists.
    const bool check = argc == 5 && std::strcmp(argv[3], "--check") == 0;
    if (argc != 4 && !check) {
        std::fprintf(stderr, "usage: %s HEADER RESULT_CODES OUTPUT | --check FILE\n", argv[0]);
        return 2;
    }
    std::string header, codes;
    if (!readFile(argv[1], &header) || !readFile(argv[2], &codes)) {
        std::fprintf(stderr, "%s: cannot read %s or %s\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    const korvane::exports::Model model = korvane::exports::buildModel(header, codes);
    // Every disagreement is printed before giving up, and nothing is written or compared from such
    // a model.
    for (const std::string& error : model.errors) std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    if (!model.errors.empty()) return 1;
    const std::string table = korvane::exports::writeTable(model);

    const char* path = check ? argv[4] : argv[3];
    if (check) {
        std::string existing;
        if (!readFile(path, &existing)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path);
            return 1;
        }
        std::string was, now;
        if (const int line = firstDifference(existing, table, &was, &now)) {
            std::fprintf(stderr,
                         "%s is not what the tables say now (first at line %d):\n  file:   %s\n  tables: %s\n"
                         "Write it anew with: cmake --build BUILD --target korvane_export_table_update\n",
                         path, line, was.c_str(), now.c_str());
            return 1;
        }
        return 0;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << table;
    // Buffered text may reach the disk only here, so the stream is tested after closing to catch a
    // late write failure.
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path);
        return 1;
    }
    return 0;
}
