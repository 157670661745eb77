// Checks that the page tests share: the texts of a page's fields, the items
// of its combo boxes, and the run of a "Set" button (the choices, the click,
// the status line and the read-back of the button's group).
#pragma once

#include <QComboBox>
#include <QStringList>
#include <QTest>

#include <cstdint>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "board/board.h"
#include "support/utility_session.h"

namespace korvane::utility::testing {

// (control id, text) pairs of a page's fields.
using Fields = std::vector<std::pair<int, const char*>>;

// One data row per entry of a table of cases, named by the entry's name,
// with the entry's index in the column "row".
template <typename Table>
void addRowsByName(const Table& table) {
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < std::size(table); ++i) QTest::newRow(table[i].name) << int(i);
}

// Each field of the page shows its text; a mismatch names the field.
void verifyFields(const UtilitySession& session, int pageIndex, const Fields& fields);

QStringList comboItems(const QComboBox& combo);

// The combo box with this id holds count items that begin with first, and
// item selected is selected.
void verifyCombo(const UtilitySession& session, int pageIndex, int id, const QStringList& first, int count,
                 int selected);

// Selects the page unless it is shown already, and waits for its polling
// run to end.
void showPage(UtilitySession& session, int pageIndex);

// The first selection of a page not yet shown runs its polling sequence,
// sending these requests and leaving these texts; a later selection sends
// nothing more.
void verifyPollsOnceOnTheFirstSelection(UtilitySession& session, int pageIndex,
                                        const std::vector<sim::Frame>& sequence, const Fields& fields);

// The fields of each group, by the address of the query that reads them.
using FieldGroup = std::pair<uint8_t, std::vector<int>>;
// One data row per group, named by its address, with the index in "group".
void addGroupRows(std::span<const FieldGroup> groups);
// After a polling run whose query at this address failed: that group's
// fields, and no other's, show "?".
void verifyOnlyGroupFails(UtilitySession& session, int pageIndex, std::span<const FieldGroup> groups,
                          uint8_t address);

// A choice in a combo box: an item chosen in its list, then, when typed is
// not null, that text typed into its edit field.
struct Choice {
    int combo;
    int index;
    const char* typed;
};
void chooseAll(UtilitySession& session, int pageIndex, const std::vector<Choice>& choices);

// Before a "Set" click: makes the choices, puts "old" into the fields of the
// button's group and "before" into the status line, so that a read-back
// and a report show, and forgets the requests so far.
void prepareSetClick(UtilitySession& session, int pageIndex, const std::vector<Choice>& choices,
                     const std::vector<int>& group);
// After it: the status text, and the read-back texts, or, when there are
// none, the group's fields untouched.
void verifySetOutcome(UtilitySession& session, int pageIndex, const char* status,
                      const std::vector<int>& group, const Fields& readBack);

// A "Set" button of a page of the board's MCU.
struct SetCase {
    const char* name;
    int button;
    std::vector<Choice> choices;
    std::vector<sim::Fault> faults;  // for the answers, in turn
    std::vector<sim::Frame> wire;    // the setters, then the read-back if any
    const char* status;
    std::vector<int> group;  // the fields of the button's group
    Fields readBack;         // their texts after a success
};
// Prepares, injects the faults, clicks and checks what reached the board
// and the outcome; the board has no faults left afterwards.
void runSetCase(UtilitySession& session, int pageIndex, const SetCase& c);

}  // namespace korvane::utility::testing
