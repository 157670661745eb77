/*
 * Shows the board's values in edit fields and sends the choices made in combo boxes back to it.
 * Two tables tell the base class what to run: kSetButtons ties a button to a send routine, its two
 * messages and a read routine, and kPollSteps lists the reads for polling. A Read routine queries
 * the library through boardCall and writes the answer or a failure text into its fields, while a
 * Send routine turns combo indices into arguments and returns the call's result. The BIOS version
 * stands apart, as it is fetched without boardCall and is not polled.
 */
#include "CDialogConfigTab1.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>

#include "Korvane.h"
#include "templates/resource.h"
#include "ui/combo_box.h"
#include "ui/status_line.h"
#include "ui/texts.h"
#include "ui/board_call.h"

namespace korvane::utility {

namespace {

// The position in this list is the WWAN index given to the library: 0 for WWAN 1, 1 for WWAN 2.
constexpr const char* kWWANItems[] = {"WWAN 1 (CN11)", "WWAN 2 (CN12)"};
// The row is the WWAN module, the column the position in the card combo. SIM Card 2 stands in both
// rows, as choice 1 of WWAN 1 and choice 0 of WWAN 2, so a choice means nothing without its
// module.
constexpr const char* kSIMCardPairs[2][2] = {{"SIM Card 1", "SIM Card 2"}, {"SIM Card 2", "SIM Card 3"}};
// Rows and columns must stay in step with kSIMCardPairs, or the routing shown would differ from
// the choice offered.
constexpr const char* kSIMRoutingTexts[2][2] = {
    {"WWAN 1 (CN11) => SIM Card 1", "WWAN 1 (CN11) => SIM Card 2"},
    {"WWAN 2 (CN12) => SIM Card 2", "WWAN 2 (CN12) => SIM Card 3"},
};

// The watchdog time-out choice: item i is i + 3 seconds, up to 255.
constexpr int kFirstTimeout = 3;
// Both ends are included, which gives 253 items with indices 0 to 252.
constexpr int kLastTimeout = 255;

// The BIOS version buffer that the library fills.
constexpr int kBIOSBufferSize = 32;

// Which of the two rows of the SIM tables a WWAN index picks.
int wwanRow(int wwanIndex) { return wwanIndex == 0 ? 0 : 1; }

}  // namespace

// Each row holds the button's control id, the send routine, the success text, the failure text and
// the read routine for the same setting. Buttons 1024 and 1030 share ReadWatchdog because one
// library call returns both the switch and the time-out.
const CDialogConfigTab1::SetButton CDialogConfigTab1::kSetButtons[] = {
    {1002, &CDialogConfigTab1::SendWWAN, "Set WWAN Control Success.", "Set WWAN Control Failed!!!",
     &CDialogConfigTab1::ReadWWAN},
    {1007, &CDialogConfigTab1::SendWiFi, "Set WiFi Control Success.", "Set WiFi Control Failed!!!",
     &CDialogConfigTab1::ReadWiFi},
    {1014, &CDialogConfigTab1::SendBluetooth, "Set BT Control Success.", "Set BT Control Failed!!!",
     &CDialogConfigTab1::ReadBluetooth},
    {1017, &CDialogConfigTab1::SendGPS, "Set GPS Control Success.", "Set GPS Control Failed!!!",
     &CDialogConfigTab1::ReadGPS},
    {1024, &CDialogConfigTab1::SendWatchdog, "Set Watchdog Control Success.", "Set Watchdog Control Failed!!!",
     &CDialogConfigTab1::ReadWatchdog},
    {1030, &CDialogConfigTab1::SendWatchdogTimeout, "Set Watchdog Timer Success.", "Set Watchdog Timer Failed!!!",
     &CDialogConfigTab1::ReadWatchdog},
    {1047, &CDialogConfigTab1::SendSIMSelect, "Set SIM Card Select Success.", "Set SIM Card Select Failed!!!",
     &CDialogConfigTab1::ReadSIMRouting},
};

// The polling sequence: one read routine per tick.
const CDialogConfigTab1::Routine CDialogConfigTab1::kPollSteps[] = {
    &CDialogConfigTab1::ReadMCUVersion, &CDialogConfigTab1::ReadIgnition, &CDialogConfigTab1::ReadSupplyVoltage,
    &CDialogConfigTab1::ReadInputFrequency, &CDialogConfigTab1::ReadWatchdog, &CDialogConfigTab1::ReadWWAN,
    &CDialogConfigTab1::ReadWiFi, &CDialogConfigTab1::ReadBluetooth, &CDialogConfigTab1::ReadGPS,
    &CDialogConfigTab1::ReadSIMRouting,
};

CDialogConfigTab1::CDialogConfigTab1()
    : CPollingTablePage(IDD_DIALOG_CONFIG1, kPollSteps) {}

// The check keeps a value reported by the board from indexing past the table. The module index
// needs none, since wwanRow turns every non-zero value into row 1. For example, (1, 0) gives "WWAN
// 2 (CN12) => SIM Card 2" and (0, 2) gives kUndefinedText.
QString CDialogConfigTab1::simRoutingText(int wwanIndex, int simChoice) {
    if (simChoice != 0 && simChoice != 1) return kUndefinedText;
    return QString::fromUtf8(kSIMRoutingTexts[wwanRow(wwanIndex)][simChoice]);
}

QStringList CDialogConfigTab1::simCardPair(int wwanIndex) {
    const auto& pair = kSIMCardPairs[wwanRow(wwanIndex)];
    return {QString::fromUtf8(pair[0]), QString::fromUtf8(pair[1])};
}

// Must run before OnInitDialog and before any Read or Send routine, as they use these pointers
// unchecked. The ids follow no pattern: WWAN 1 has its field at 1010 but its combo at 1006.
void CDialogConfigTab1::DoDataExchange() {
    m_editBIOSVersion = Control<QLineEdit>(1001);
    m_editMCUVersion = Control<QLineEdit>(1003);
    m_editIgnition = Control<QLineEdit>(1004);
    m_editInputVoltage = Control<QLineEdit>(1005);
    m_editWWAN1 = Control<QLineEdit>(1010);
    m_editWWAN2 = Control<QLineEdit>(1012);
    m_editWWANWakeup1 = Control<QLineEdit>(1015);
    m_comboWWAN1 = Control<QComboBox>(1006);
    m_comboWWAN2 = Control<QComboBox>(1008);
    m_comboWWANWakeup1 = Control<QComboBox>(1009);
    m_editWiFi1 = Control<QLineEdit>(1020);
    m_editWiFi2 = Control<QLineEdit>(1022);
    m_comboWiFi1 = Control<QComboBox>(1011);
    m_comboWiFi2 = Control<QComboBox>(1013);
    m_editBT = Control<QLineEdit>(1026);
    m_comboBT = Control<QComboBox>(1019);
    m_editGPS = Control<QLineEdit>(1027);
    m_comboGPS = Control<QComboBox>(1021);
    m_editWDT = Control<QLineEdit>(1018);
    m_comboWDT = Control<QComboBox>(1023);
    m_editWDTTimeout = Control<QLineEdit>(1028);
    m_comboWDTTimeout = Control<QComboBox>(1029);
    m_editFrequency = Control<QLineEdit>(1032);
    m_comboSIMCard = Control<QComboBox>(1046);
    m_comboSIMWWAN = Control<QComboBox>(1016);
    m_editSIMRouting = Control<QLineEdit>(1025);
}

bool CDialogConfigTab1::OnInitDialog() {
    ConnectSetButtons(kSetButtons);
    connect(Control<QPushButton>(1045), &QPushButton::clicked, this, &CDialogConfigTab1::OnBnClickedUpdate);
    // Qt emits activated only when the user picks an item, so filling the combo from code does not
    // get here. FillCombos therefore fills the card combo itself.
    connect(m_comboSIMWWAN, &QComboBox::activated, this, &CDialogConfigTab1::OnSelchangeSIMWWAN);

    FillCombos();
    ReadBIOSVersion();
    return true;
}

// No Read routine writes to these combos, so polling updates the fields without disturbing a
// choice the user has not sent yet.
void CDialogConfigTab1::FillCombos() {
    fillCombo(*m_comboWWAN1, kSwitchItems, 1);
    fillCombo(*m_comboWWANWakeup1, kSwitchItems, 0);
    fillCombo(*m_comboWWAN2, kSwitchItems, 1);
    fillCombo(*m_comboWiFi1, kSwitchItems, 1);
    fillCombo(*m_comboWiFi2, kSwitchItems, 1);
    fillCombo(*m_comboBT, kSwitchItems, 1);
    fillCombo(*m_comboGPS, kSwitchItems, 1);
    fillCombo(*m_comboWDT, kSwitchItems, 0);
    QStringList timeouts;
    for (int seconds = kFirstTimeout; seconds <= kLastTimeout; ++seconds) {
        // Without a width the 0 flag pads nothing: 3 becomes "3", not "003".
        timeouts.append(QString::asprintf("%0d", seconds));
    }
    fillCombo(*m_comboWDTTimeout, timeouts, 0);
    fillCombo(*m_comboSIMWWAN, kWWANItems, 0);
    fillCombo(*m_comboSIMCard, simCardPair(0), 0);
}

// The BIOS version does not depend on the device link: it is read once, here.
void CDialogConfigTab1::ReadBIOSVersion() {
    char szBIOS_Ver[kBIOSBufferSize];
    // Zeroing first means that a shorter answer written without a terminator still ends at the
    // first untouched byte.
    std::memset(szBIOS_Ver, 0, sizeof szBIOS_Ver);
    if (Get_BIOS_Version(szBIOS_Ver, kBIOSBufferSize)) {
        // Never trust the terminator to be there: read at most the buffer.
        m_editBIOSVersion->setText(QString::fromLocal8Bit(szBIOS_Ver, static_cast<qsizetype>(
                                                                          strnlen(szBIOS_Ver, sizeof szBIOS_Ver))));
    } else {
        m_editBIOSVersion->setText(QStringLiteral("unknown"));
    }
}

void CDialogConfigTab1::ReadMCUVersion() {
    int value = 0;
    // Only a result of exactly 1 counts as success, here and in the other board reads. The number
    // is padded to two digits, so 7 shows as "KV572R07".
    if (boardCall(GetMCUVersion, &value) == 1) {
        m_editMCUVersion->setText(QString::asprintf("KV572R%02d", value));
    } else {
        m_editMCUVersion->setText(kQueryFailedText);
    }
}

void CDialogConfigTab1::ReadIgnition() {
    int value = 0;
    if (boardCall(GetIgnitionStatus, &value) == 1) {
        m_editIgnition->setText(valueText(value, {"OFF", "ON"}));
    } else {
        m_editIgnition->setText(kQueryFailedText);
    }
}

void CDialogConfigTab1::ReadSupplyVoltage() {
    int millivolts = 0;
    if (boardCall(GetSupplyVoltage, &millivolts) == 1) {
        // Dividing by a double keeps the tenths: 12345 mV shows as "12.3 V", and 9960 mV rounds up
        // to "10.0 V".
        m_editInputVoltage->setText(QString::asprintf("%2.1f V", millivolts / 1000.0));
    } else {
        m_editInputVoltage->setText(kQueryFailedText);
    }
}

void CDialogConfigTab1::ReadInputFrequency() {
    int hertz = 0;
    if (boardCall(GetInputFrequency, &hertz) == 1) {
        m_editFrequency->setText(QString::asprintf("%d Hz", hertz));
    } else {
        m_editFrequency->setText(QStringLiteral("? Hz"));
    }
}

void CDialogConfigTab1::ReadWatchdog() {
    int nWDT_Enable = 0, nTimeout = 0;
    if (boardCall(GetWatchdogConfig, &nWDT_Enable, &nTimeout) == 1) {
        m_editWDT->setText(switchText(nWDT_Enable));
        m_editWDTTimeout->setText(QString::asprintf("%d Sec", nTimeout));
    } else {
        SetTexts({m_editWDT, m_editWDTTimeout}, kQueryFailedText);
    }
}

void CDialogConfigTab1::ReadWWAN() {
    int nWWAN_Enable1 = 0, nWWAN_Wakeup_Enable1 = 0, nWWAN_Enable2 = 0;
    if (boardCall(GetWWANStatus, &nWWAN_Enable1, &nWWAN_Wakeup_Enable1, &nWWAN_Enable2) == 1) {
        m_editWWAN1->setText(switchText(nWWAN_Enable1));
        m_editWWANWakeup1->setText(switchText(nWWAN_Wakeup_Enable1));
        m_editWWAN2->setText(switchText(nWWAN_Enable2));
    } else {
        SetTexts({m_editWWAN1, m_editWWANWakeup1, m_editWWAN2}, kQueryFailedText);
    }
}

void CDialogConfigTab1::ReadWiFi() {
    int nWiFi_En1 = 0, nWiFi_En2 = 0, nWiFi_Pw1 = 0, nWiFi_Pw2 = 0;
    // The call fills four values, but only the two enable switches have fields; the power values
    // are dropped.
    if (boardCall(GetWiFiStatus, &nWiFi_En1, &nWiFi_En2, &nWiFi_Pw1, &nWiFi_Pw2) == 1) {
        m_editWiFi1->setText(switchText(nWiFi_En1));
        m_editWiFi2->setText(switchText(nWiFi_En2));
    } else {
        SetTexts({m_editWiFi1, m_editWiFi2}, kQueryFailedText);
    }
}

void CDialogConfigTab1::ReadBluetooth() {
    int value = 0;
    m_editBT->setText(boardCall(GetBTStatus, &value) == 1 ? switchText(value) : kQueryFailedText);
}

void CDialogConfigTab1::ReadGPS() {
    int value = 0;
    m_editGPS->setText(boardCall(GetGPSStatus, &value) == 1 ? switchText(value) : kQueryFailedText);
}

// Reads the routing of the WWAN module chosen in 1016 at this moment.
void CDialogConfigTab1::ReadSIMRouting() {
    // Taken once, so that the query and the text built from its answer refer to the same module.
    const int wwan = selectedIndex(*m_comboSIMWWAN);
    int nSIM = 0;
    if (boardCall(GetSIMCardStatus, wwan, &nSIM) == 1) {
        m_editSIMRouting->setText(simRoutingText(wwan, nSIM));
    } else {
        m_editSIMRouting->setText(kQueryFailedText);
    }
}

// One call carries all three switches, so changing one also sends the other two as their combos
// stand.
int CDialogConfigTab1::SendWWAN() const {
    return boardCall(SetWWANControl, selectedIndex(*m_comboWWAN1), selectedIndex(*m_comboWWANWakeup1),
                          selectedIndex(*m_comboWWAN2));
}

// The power switches of both modules are always sent as on.
int CDialogConfigTab1::SendWiFi() const {
    return boardCall(SetWiFiControl, selectedIndex(*m_comboWiFi1), selectedIndex(*m_comboWiFi2), 1, 1);
}

int CDialogConfigTab1::SendBluetooth() const { return boardCall(SetBTControl, selectedIndex(*m_comboBT)); }

int CDialogConfigTab1::SendGPS() const { return boardCall(SetGPSControl, selectedIndex(*m_comboGPS)); }

int CDialogConfigTab1::SendWatchdog() const { return boardCall(SetWatchdogControl, selectedIndex(*m_comboWDT)); }

int CDialogConfigTab1::SendWatchdogTimeout() const {
    // Undoes the offset used when the list was filled: index 0 sends 3, index 57 sends 60 and
    // index 252 sends 255. This holds only while the list starts at kFirstTimeout and has no gaps.
    return boardCall(SetWatchdogTimer, selectedIndex(*m_comboWDTTimeout) + kFirstTimeout);
}

int CDialogConfigTab1::SendSIMSelect() const {
    // Sends the position within the pair, not the card number: SIM Card 3 on WWAN 2 goes out as
    // (1, 1). The card combo must therefore hold the pair of the selected module, which
    // OnSelchangeSIMWWAN sees to.
    return boardCall(SetSIMCardSelect, selectedIndex(*m_comboSIMWWAN), selectedIndex(*m_comboSIMCard));
}

// Re-reads the four system values (not the BIOS version); the emptied fields
// are painted first, so that the user sees them being read.
void CDialogConfigTab1::OnBnClickedUpdate() {
    setStatusLine(QString());
    SetTexts({m_editMCUVersion, m_editIgnition, m_editInputVoltage, m_editFrequency}, QString());
    // repaint() draws at once, whereas update() would only queue the painting, and the four reads
    // could fill the fields again before it ran.
    repaint();
    ReadMCUVersion();
    ReadIgnition();
    ReadSupplyVoltage();
    ReadInputFrequency();
}

// A new WWAN module offers its own pair of SIM cards; nothing is sent.
void CDialogConfigTab1::OnSelchangeSIMWWAN(int index) { fillCombo(*m_comboSIMCard, simCardPair(index), 0); }

}  // namespace korvane::utility
