// The exports' table says what each export really does: every export has its
// row, and each argument's range is what the export refuses, called at its
// edges against the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "export_table/export_model.h"
#include "testing/board_fixture.h"

namespace korvane::exports {
namespace {

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const Model& model() {
    static const Model m = buildModel(readFile(KORVANE_HEADER), readFile(KORVANE_RESULT_CODES));
    return m;
}

TEST(ExportTable, EveryExportHasItsRowAndTheTablesAgree) {
    const Model& m = model();
    EXPECT_TRUE(m.errors.empty()) << m.errors.front();
    std::vector<std::string> rows;
    for (const Export& e : m.exports) {
        rows.push_back(e.name);
        // A request export knows where it asks; every other has words for what it returns.
        EXPECT_TRUE(!e.request.empty() || !e.note.empty()) << e.name;
        if (!e.request.empty()) {
            EXPECT_EQ(e.results.front().code, "1") << e.name;
            for (const Argument& a : e.arguments)
                EXPECT_NE(a.rule, Argument::Rule::Unchecked) << e.name << " " << a.name;
        }
    }
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, buildExportNames());
    EXPECT_EQ(rows.size(), 86u);
    // For any editor on Windows.
    const std::string table = writeTable(m);
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

// What the table must show for a few exports whose checks are not in the
// order of their arguments, go through the relay, or take a counted run.
TEST(ExportTable, RowsCarryTheExportsOwnChecks) {
    struct Case {
        const char* name;
        const char* argument;
        Argument::Rule rule;
        int low, high;
        const char* field;  // the tool's name, or ""
    };
    const Case cases[] = {
        {"SetWWANControl", "wwan1WakeupEnable", Argument::Rule::Range, 0, 1, "wwan1.wakeup"},
        {"SetDelayTimeOption", "delayOffEnable", Argument::Rule::Range, 0, 1, "delay.off.enable"},
        {"SetDelayTimeOption", "powerOnIndex", Argument::Rule::Range, 0, 7, "delay.on"},
        {"GetDelayTimeOption", "powerOnIndex", Argument::Rule::NotNull, 0, 0, "delay.on"},
        {"SetWatchdogTimer", "timeoutSeconds", Argument::Rule::Range, 3, 255, "watchdog.timeout"},
        {"GetSIMCardStatus", "wwanModule", Argument::Rule::Range, 0, 1, ""},
        {"SetGsensorData", "firstRegister", Argument::Rule::Range, 1, 57, ""},
        {"SetGsensorData", "count", Argument::Rule::Range, 1, 64, ""},
        {"GetGsensorData", "count", Argument::Rule::Range, 1, 127, ""},
        {"GetPortPowerConsumption", "port", Argument::Rule::Range, 1, 8, ""},
        {"ExBat_SetDelayTimeControl", "index", Argument::Rule::Range, 0, 5, "pack.delay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.argument);
        const auto e = std::find_if(model().exports.begin(), model().exports.end(),
                                    [&](const Export& x) { return x.name == c.name; });
        ASSERT_NE(e, model().exports.end());
        const auto a = std::find_if(e->arguments.begin(), e->arguments.end(),
                                    [&](const Argument& x) { return x.name == c.argument; });
        ASSERT_NE(a, e->arguments.end());
        EXPECT_EQ(a->rule, c.rule);
        if (c.rule == Argument::Rule::Range) {
            EXPECT_EQ(a->low, c.low);
            EXPECT_EQ(a->high, c.high);
        }
        if (*c.field) {
            EXPECT_NE(std::find(a->fields.begin(), a->fields.end(), c.field), a->fields.end());
        }
    }
    const auto results = [](const char* name) {
        std::vector<std::string> codes;
        for (const Export& e : model().exports)
            if (e.name == name) {
                for (const Result& r : e.results) codes.push_back(r.code);
            }
        return codes;
    };
    EXPECT_EQ(results("GetMCUVersion"), (std::vector<std::string>{"1", "0", "-1", "-2", "-4", "-13"}));
    EXPECT_EQ(results("SetLoadDefault"), (std::vector<std::string>{"1", "0", "2..255", "-1", "-2", "-4"}));
    EXPECT_EQ(results("ExBat_SetMDOControl"),
              (std::vector<std::string>{"1", "0", "2..255", "-1", "-2", "-4", "-6", "-7", "-8"}));
    EXPECT_EQ(results("Connect"), (std::vector<std::string>{"1", "-1", "-5"}));
}

class ExportEdges : public testing::BoardTest {
protected:
    // The table is made while nothing is connected.
    static void SetUpTestSuite() { model(); }
};

// Each request export with every argument valid but one: a range's edges
// pass the checks, one step outside gives -6 and a null pointer -13.
TEST_F(ExportEdges, RangesAreWhatTheExportsRefuse) {
    alignas(16) static unsigned char buffers[8][256];
    int checkedCalls = 0;
    for (const Export& e : model().exports) {
        if (e.request.empty()) continue;
        SCOPED_TRACE(e.name);
        CallArgument valid[8];
        for (size_t i = 0; i < e.arguments.size(); ++i)
            valid[i] = {e.arguments[i].low, buffers[i]};
        for (size_t i = 0; i < e.arguments.size(); ++i) {
            const Argument& a = e.arguments[i];
            SCOPED_TRACE(a.name);
            struct Edge {
                CallArgument value;
                bool refused;
            };
            std::vector<Edge> edges;
            if (a.rule == Argument::Rule::Range)
                edges = {{{a.low, nullptr}, false}, {{a.high, nullptr}, false},
                         {{a.low - 1, nullptr}, true}, {{a.high + 1, nullptr}, true}};
            else if (a.rule == Argument::Rule::NotNull)
                edges = {{{0, nullptr}, true}};
            for (const Edge& edge : edges) {
                CallArgument call[8];
                std::copy(std::begin(valid), std::end(valid), call);
                call[i] = edge.value;
                if (a.rule == Argument::Rule::NotNull) call[i].pointer = nullptr;
                int result = 0;
                ASSERT_TRUE(callExport(e.name, call, &result));
                const int refusal = a.rule == Argument::Rule::NotNull ? -13 : -6;
                if (edge.refused) {
                    EXPECT_EQ(result, refusal) << "value " << edge.value.value;
                } else {
                    // The board's own answer: anything but a refusal of the arguments.
                    EXPECT_NE(result, -6) << "value " << edge.value.value;
                    EXPECT_NE(result, -13) << "value " << edge.value.value;
                    EXPECT_NE(result, -1) << "value " << edge.value.value;
                }
                ++checkedCalls;
            }
        }
    }
    EXPECT_GT(checkedCalls, 200);
}

}  // namespace
}  // namespace korvane::exports
