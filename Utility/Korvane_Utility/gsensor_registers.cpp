/*
 * Holds the fixed texts of the G-sensor page and turns a combo box position into a register
 * number. The two arrays and the function share no state but depend on the same order: a
 * register's number follows from its position and is never parsed from the text. From THRESH_TAP
 * on, choice i and table row i + 1 describe the same register, because the table has one extra row
 * for the reserved block. The header's extern declarations give these const arrays external
 * linkage, which they would otherwise lack.
 */
#include "gsensor_registers.h"

namespace korvane::utility {

// The data registers are spelled "DATA_X0" here and "DATAX0" in the table.
const std::array<const char*, kGsensorChoiceCount> kGsensorRegisterChoices = {
    "00 : DEVID",         "29 : THRESH_TAP",   "30 : OFSX",          "31 : OFSY",       "32 : OFSZ",
    "33 : DUR",           "34 : Latent",       "35 : Window",        "36 : THRESH_ACT", "37 : THRESH_INACT",
    "38 : TIME_INACT",    "39 : ACT_INACT_CTL", "40 : THRESH_FF",    "41 : TIME_FF",    "42 : TAP_AXES",
    "43 : ACT_TAP_STATUS", "44 : BW_RATE",     "45 : POWER_CTL",     "46 : INT_ENABLE", "47 : INT_MAP",
    "48 : INT_SOURCE",    "49 : DATA_FORMAT",  "50 : DATA_X0",       "51 : DATA_X1",    "52 : DATA_Y0",
    "53 : DATA_Y1",       "54 : DATA_Z0",      "55 : DATA_Z1",       "56 : FIFO_CTL",   "57 : FIFO_STATUS",
};

// Index 0 needs its own case because the registers jump from 0 to 29; the sum would give 28. Index
// 22 gives 50, matching its text "50 : DATA_X0". The function checks no upper bound, and the cast
// keeps only the low eight bits.
int gsensorRegisterOfChoice(int index) {
    if (index == 0) return 0;
    // Choices 1 to 29 are registers 29 to 57. The sum is sent as one byte,
    // so a typed text (-1) selects register 27.
    return static_cast<unsigned char>(index + 28);
}

// A row's position is its key, so inserting or moving one shifts the register of those after it:
// DATAX0 in row 23 is register 23 + 27 = 50. Too few rows would still compile, leaving null
// pointers at the end.
const std::array<GsensorRegisterRow, kGsensorTableRows> kGsensorRegisterTable = {{
    {"DEVID", "R", "Device ID"},
    {"Reserved", "", "Reserved; do not access"},
    {"THRESH_TAP", "R/W", "Tap threshold"},
    {"OFSX", "R/W", "X-axis offset"},
    {"OFSY", "R/W", "Y-axis offset"},
    {"OFSZ", "R/W", "Z-axis offset"},
    {"DUR", "R/W", "Tap duration"},
    {"Latent", "R/W", "Tap latency"},
    {"Window", "R/W", "Tap window"},
    {"THRESH_ACT", "R/W", "Activity threshold"},
    {"THRESH_INACT", "R/W", "Inactivity threshold"},
    {"TIME_INACT", "R/W", "Inactivity time"},
    {"ACT_INACT_CTL", "R/W", "Axis enable control for activity and inactivity detection"},
    {"THRESH_FF", "R/W", "Free-fall threshold"},
    {"TIME_FF", "R/W", "Free-fall time"},
    {"TAP_AXES", "R/W", "Axis control for single tap/double tap"},
    {"ACT_TAP_STATUS", "R", "Source of single tap/double tap"},
    {"BW_RATE", "R/W", "Data rate and power mode control"},
    {"POWER_CTL", "R/W", "Power-saving features control"},
    {"INT_ENABLE", "R/W", "Interrupt enable control"},
    {"INT_MAP", "R/W", "Interrupt mapping control"},
    {"INT_SOURCE", "R", "Source of interrupts"},
    {"DATA_FORMAT", "R/W", "Data format control"},
    {"DATAX0", "R", "X-Axis Data 0"},
    {"DATAX1", "R", "X-Axis Data 1"},
    {"DATAY0", "R", "Y-Axis Data 0"},
    {"DATAY1", "R", "Y-Axis Data 1"},
    {"DATAZ0", "R", "Z-Axis Data 0"},
    {"DATAZ1", "R", "Z-Axis Data 1"},
    {"FIFO_CTL", "R/W", "FIFO control"},
    {"FIFO_STATUS", "R", "FIFO status"},
}};

}  // namespace korvane::utility
