// The acceleration sensor's registers as the "G-Sensor" page knows them:
// the choices of its register combo box and the rows of its register table.
#pragma once

#include <array>

namespace korvane::utility {

// Choice 0 is the device id (register 0); choice i > 0 is register i + 28.
// Each text starts with the decimal register number it selects.
inline constexpr int kGsensorChoiceCount = 30;
extern const std::array<const char*, kGsensorChoiceCount> kGsensorRegisterChoices;

// The register number that the choice with this combo index selects, as an
// unsigned byte: a typed text (index -1) selects register 27.
int gsensorRegisterOfChoice(int index);

struct GsensorRegisterRow {
    const char* name;
    const char* type;  // "R", "R/W", or empty for the reserved block
    const char* description;
};

// Row 0 is register 0, row 1 stands for the reserved registers 1 to 28,
// row r from 2 on is register r + 27, up to register 57 in row 30.
inline constexpr int kGsensorTableRows = 31;
inline constexpr int kGsensorFirstMappedRegister = 29;  // the register of row 2
extern const std::array<GsensorRegisterRow, kGsensorTableRows> kGsensorRegisterTable;

}  // namespace korvane::utility
