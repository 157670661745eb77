#include "CDialogConfigTab2.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>


#include "Korvane.h"
#include "templates/resource.h"
#include "ui/combo_box.h"
#include "ui/texts.h"
#include "ui/board_call.h"

namespace korvane::utility {

namespace {

// One pair serves as the items of a kind of combo box and as the texts of
// the values 0 and 1 that the device reports for it.
constexpr const char* kLevelItems[] = {"Low", "High"};
// The position is both the value that SendCANPower sends and the one that canPowerText looks up,
// so swapping the two texts would reverse the display and the command alike.
constexpr const char* kCANPowerItems[] = {"Power off", "Power on"};
constexpr const char* kLEDItems[] = {"LED OFF", "LED ON"};

}  // namespace

// The external 12 V failure text stays as users know it, with its digit out
// of place.
const CDialogConfigTab2::SetButton CDialogConfigTab2::kSetButtons[] = {
    {1002, &CDialogConfigTab2::SendMDO, "Set MDO Success.", "Set MDO Failed!!!", &CDialogConfigTab2::ReadMDO},
    {1014, &CDialogConfigTab2::SendCANPower, "Set CAN Power Success.", "Set CAN Power Failed!!!",
     &CDialogConfigTab2::ReadCANPower},
    {1017, &CDialogConfigTab2::SendProgramLED, "Set Program LED Control Success.",
     "Set Program LED Control Failed!!!", &CDialogConfigTab2::ReadProgramLED},
    {1024, &CDialogConfigTab2::SendWakeOnLan, "Set Wake On Lan Success.", "Set Wake On Lan Failed!!!",
     &CDialogConfigTab2::ReadWakeOnLan},
    {1030, &CDialogConfigTab2::SendExternal12V, "Set External 12V Control Success.",
     "Set External1 2V Control Failed!!!", &CDialogConfigTab2::ReadExternal12V},
};

// The polling sequence: one read routine per tick.
const CDialogConfigTab2::Routine CDialogConfigTab2::kPollSteps[] = {
    &CDialogConfigTab2::ReadMDO,        &CDialogConfigTab2::ReadMDI,       &CDialogConfigTab2::ReadCANPower,
    &CDialogConfigTab2::ReadProgramLED, &CDialogConfigTab2::ReadWakeOnLan, &CDialogConfigTab2::ReadExternal12V,
};

// The inputs are part of the polling sequence too, so their fields do not depend on the "Get"
// button.
CDialogConfigTab2::CDialogConfigTab2()
    : CPollingTablePage(IDD_DIALOG_CONFIG2, kPollSteps) {}

// The value selects the text by position: 0 gives "Low" and 1 gives "High".
QString CDialogConfigTab2::levelText(int value) { return valueText(value, kLevelItems); }

QString CDialogConfigTab2::canPowerText(int value) { return valueText(value, kCANPowerItems); }

QString CDialogConfigTab2::ledText(int value) { return valueText(value, kLEDItems); }

// Ids have a meaning only within one page: 1018 is the fourth input here but the watchdog field on
// the "Config 1" page. The controls of LEDs 2 to 4 have ids apart from those of LED 1, so they
// cannot be computed from its id.
void CDialogConfigTab2::DoDataExchange() {
    m_editMDO1 = Control<QLineEdit>(1001);
    m_editMDO2 = Control<QLineEdit>(1003);
    m_editMDO3 = Control<QLineEdit>(1004);
    m_editMDO4 = Control<QLineEdit>(1005);
    m_editMDI1 = Control<QLineEdit>(1010);
    m_editMDI2 = Control<QLineEdit>(1012);
    m_editMDI3 = Control<QLineEdit>(1015);
    m_editMDI4 = Control<QLineEdit>(1018);
    m_editCANPower = Control<QLineEdit>(1020);
    m_editLED1 = Control<QLineEdit>(1022);
    m_editWakeOnLan = Control<QLineEdit>(1025);
    m_editExternal12V = Control<QLineEdit>(1026);
    m_comboMDO1 = Control<QComboBox>(1006);
    m_comboMDO2 = Control<QComboBox>(1008);
    m_comboMDO3 = Control<QComboBox>(1009);
    m_comboMDO4 = Control<QComboBox>(1011);
    m_comboCANPower = Control<QComboBox>(1013);
    m_comboLED1 = Control<QComboBox>(1016);
    m_comboWakeOnLan = Control<QComboBox>(1019);
    m_comboExternal12V = Control<QComboBox>(1021);
    m_editLED2 = Control<QLineEdit>(1027);
    m_editLED3 = Control<QLineEdit>(1028);
    m_editLED4 = Control<QLineEdit>(1032);
    m_comboLED2 = Control<QComboBox>(1023);
    m_comboLED3 = Control<QComboBox>(1029);
    m_comboLED4 = Control<QComboBox>(1046);
}

// The widgets must already be bound, because FillCombos dereferences every combo box without a
// check.
bool CDialogConfigTab2::OnInitDialog() {
    ConnectSetButtons(kSetButtons);
    // The inputs are only read: "Get" reads them again and reports nothing.
    connect(Control<QPushButton>(1007), &QPushButton::clicked, this, &CDialogConfigTab2::ReadMDI);

    FillCombos();
    return true;
}

void CDialogConfigTab2::FillCombos() {
    // Outputs of one kind share an item list, so a position means the same level in all four
    // boxes.
    for (QComboBox* combo : {m_comboMDO1, m_comboMDO2, m_comboMDO3, m_comboMDO4}) fillCombo(*combo, kLevelItems, 0);
    fillCombo(*m_comboCANPower, kCANPowerItems, 1);
    for (QComboBox* combo : {m_comboLED1, m_comboLED2, m_comboLED3, m_comboLED4}) fillCombo(*combo, kLEDItems, 0);
    fillCombo(*m_comboWakeOnLan, kSwitchItems, 0);
    fillCombo(*m_comboExternal12V, kSwitchItems, 1);
}

void CDialogConfigTab2::ReadMDO() {
    int nMDO1 = 0, nMDO2 = 0, nMDO3 = 0, nMDO4 = 0;
    if (boardCall(GetMDOStatus, &nMDO1, &nMDO2, &nMDO3, &nMDO4) == 1) {
        m_editMDO1->setText(levelText(nMDO1));
        m_editMDO2->setText(levelText(nMDO2));
        m_editMDO3->setText(levelText(nMDO3));
        m_editMDO4->setText(levelText(nMDO4));
    } else {
        SetTexts({m_editMDO1, m_editMDO2, m_editMDO3, m_editMDO4}, kQueryFailedText);
    }
}

void CDialogConfigTab2::ReadMDI() {
    int nMDI1 = 0, nMDI2 = 0, nMDI3 = 0, nMDI4 = 0;
    if (boardCall(GetMDIStatus, &nMDI1, &nMDI2, &nMDI3, &nMDI4) == 1) {
        m_editMDI1->setText(levelText(nMDI1));
        m_editMDI2->setText(levelText(nMDI2));
        m_editMDI3->setText(levelText(nMDI3));
        m_editMDI4->setText(levelText(nMDI4));
    } else {
        SetTexts({m_editMDI1, m_editMDI2, m_editMDI3, m_editMDI4}, kQueryFailedText);
    }
}

void CDialogConfigTab2::ReadCANPower() {
    int nPw = 0;
    m_editCANPower->setText(boardCall(GetCANPowerStatus, &nPw) == 1 ? canPowerText(nPw) : kQueryFailedText);
}

void CDialogConfigTab2::ReadProgramLED() {
    int pnLED1 = 0, pnLED2 = 0, pnLED3 = 0, pnLED4 = 0;
    if (boardCall(GetProgramLEDStatus, &pnLED1, &pnLED2, &pnLED3, &pnLED4) == 1) {
        m_editLED1->setText(ledText(pnLED1));
        m_editLED2->setText(ledText(pnLED2));
        m_editLED3->setText(ledText(pnLED3));
        m_editLED4->setText(ledText(pnLED4));
    } else {
        SetTexts({m_editLED1, m_editLED2, m_editLED3, m_editLED4}, kQueryFailedText);
    }
}

void CDialogConfigTab2::ReadWakeOnLan() {
    int nWakeOnLanStatus = 0;
    m_editWakeOnLan->setText(boardCall(GetWakeOnLanStatus, &nWakeOnLanStatus) == 1 ? switchText(nWakeOnLanStatus)
                                                                          : kQueryFailedText);
}

void CDialogConfigTab2::ReadExternal12V() {
    int nExternal12VStatus = 0;
    m_editExternal12V->setText(
        boardCall(GetExternal12VStatus, &nExternal12VStatus) == 1 ? switchText(nExternal12VStatus) : kQueryFailedText);
}

int CDialogConfigTab2::SendMDO() const {
    return boardCall(SetMDOControl, selectedIndex(*m_comboMDO1), selectedIndex(*m_comboMDO2),
                     selectedIndex(*m_comboMDO3), selectedIndex(*m_comboMDO4));
}

int CDialogConfigTab2::SendCANPower() const { return boardCall(SetCANPowerControl, selectedIndex(*m_comboCANPower)); }

// All four LEDs go in one call, whichever of them the user changed.
int CDialogConfigTab2::SendProgramLED() const {
    return boardCall(SetProgramLEDControl, selectedIndex(*m_comboLED1), selectedIndex(*m_comboLED2),
                                selectedIndex(*m_comboLED3), selectedIndex(*m_comboLED4));
}

int CDialogConfigTab2::SendWakeOnLan() const {
    return boardCall(SetWakeOnLanControl, selectedIndex(*m_comboWakeOnLan));
}

int CDialogConfigTab2::SendExternal12V() const {
    return boardCall(SetExternal12VControl, selectedIndex(*m_comboExternal12V));
}

}  // namespace korvane::utility
