#include "CDialogConfigTab3.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>


#include "Korvane.h"
#include "platform/local_time.h"
#include "templates/resource.h"
#include "ui/combo_box.h"
#include "ui/status_line.h"
#include "ui/texts.h"
#include "ui/board_call.h"

namespace korvane::utility {

namespace {

// The four pairs of protection levels, as option index 0 to 3: start-up and
// shut-down level of a 12 V system, then of a 24 V one. The same texts are
// the choices and what a reported option reads as; their blanks line them
// up under the column headings.
constexpr const char* kVoltageLevels[] = {
    "11.5V  10.5V    23.0V   21.0V",
    "12.0V  11.0V    24.0V   22.0V",
    "12.5V  11.0V    25.0V   22.0V",
    "12.5V  11.5V    25.0V   23.0V",
};

constexpr const char* kPowerTypes[] = {"9~36V(default)", "Reserved(9~36)", "24V", "12V"};

// The MCU's two tables of delay times, by index. The choices and the texts a
// reported index reads as were written apart and differ in letter case and
// one blank; users know both as they are.
constexpr const char* kPowerOffItems[] = {"20 Sec",  "1 Min",  "5 Mins",  "10 Mins",
                                          "30 Mins", "1 Hour", "6 Hours", "18 Hours"};
constexpr const char* kPowerOffTexts[] = {"20 sec",  "1 Min",  "5 Mins",  "10 Mins",
                                          "30 Mins", "1 Hour", "6 Hours", "18 Hours"};
constexpr const char* kPowerOnItems[] = {"10 Sec",  "30 Sec",  "1Min",    "5 Mins",
                                         "10 Mins", "15 Mins", "30 Mins", "1 Hour"};
constexpr const char* kPowerOnTexts[] = {"10 sec",  "30 sec",  "1 Min",   "5 Mins",
                                         "10 Mins", "15 Mins", "30 Mins", "1 Hour"};

constexpr int kHours = 24;
constexpr int kMinutes = 60;
constexpr int kSeconds = 60;

// "0" to "count - 1": the item's index is the number it shows.
QStringList numberItems(int count) {
    QStringList items;
    for (int i = 0; i < count; ++i) items.append(QString::asprintf("%0d", i));
    return items;
}

}  // namespace

const CDialogConfigTab3::SetButton CDialogConfigTab3::kSetButtons[] = {
    {1002, &CDialogConfigTab3::SendVoltageLevel, "Set Startup Shutdown Option Success.",
     "Set Startup Shutdown Option Failed!!!", &CDialogConfigTab3::ReadVoltageLevel},
    {1014, &CDialogConfigTab3::SendDelayTime, "Set Delay Time Option Success.", "Set Delay Time Option Failed!!!",
     &CDialogConfigTab3::ReadDelayTime},
    {1017, &CDialogConfigTab3::SendRTCAlarm, "Set RTC Control Success.", "Set RTC Control Failed!!!",
     &CDialogConfigTab3::ReadRTCAlarm},
};

// The polling sequence: one read routine per tick.
const CDialogConfigTab3::Routine CDialogConfigTab3::kPollSteps[] = {
    &CDialogConfigTab3::ReadVoltageLevel, &CDialogConfigTab3::ReadPowerType, &CDialogConfigTab3::ReadDelayTime,
    &CDialogConfigTab3::ReadAlarmTime,    &CDialogConfigTab3::ReadRTCAlarm,
};

CDialogConfigTab3::CDialogConfigTab3()
    : CPollingTablePage(IDD_DIALOG_CONFIG3, kPollSteps) {}

QString CDialogConfigTab3::voltageLevelText(int option) { return valueText(option, kVoltageLevels); }

QString CDialogConfigTab3::powerTypeText(int type) { return valueText(type, kPowerTypes); }

QString CDialogConfigTab3::powerOffDelayText(int index) { return valueText(index, kPowerOffTexts); }

QString CDialogConfigTab3::powerOnDelayText(int index) { return valueText(index, kPowerOnTexts); }

void CDialogConfigTab3::DoDataExchange() {
    m_editVoltageLevel = Control<QLineEdit>(1001);
    m_comboVoltageLevel = Control<QComboBox>(1006);
    m_editPowerType = Control<QLineEdit>(1003);
    m_editDelayOff = Control<QLineEdit>(1004);
    m_comboDelayOff = Control<QComboBox>(1008);
    m_editDelayOn = Control<QLineEdit>(1005);
    m_comboDelayOn = Control<QComboBox>(1009);
    m_editPowerOff = Control<QLineEdit>(1010);
    m_editPowerOn = Control<QLineEdit>(1012);
    m_comboPowerOn = Control<QComboBox>(1013);
    m_editAlarm = Control<QLineEdit>(1015);
    m_comboAlarm = Control<QComboBox>(1016);
    m_editHour = Control<QLineEdit>(1018);
    m_comboHour = Control<QComboBox>(1019);
    m_editMin = Control<QLineEdit>(1020);
    m_comboMin = Control<QComboBox>(1021);
    m_editSec = Control<QLineEdit>(1022);
    m_comboSec = Control<QComboBox>(1023);
    m_comboPowerOff = Control<QComboBox>(1011);
}

bool CDialogConfigTab3::OnInitDialog() {
    ConnectSetButtons(kSetButtons);
    // The power type is only read: "Get" reads it again and reports nothing.
    connect(Control<QPushButton>(1007), &QPushButton::clicked, this, &CDialogConfigTab3::ReadPowerType);
    connect(Control<QPushButton>(1024), &QPushButton::clicked, this, &CDialogConfigTab3::OnBnClickedSetAlarmTime);

    FillCombos();
    return true;
}

void CDialogConfigTab3::FillCombos() {
    fillCombo(*m_comboVoltageLevel, kVoltageLevels, 0);
    fillCombo(*m_comboDelayOff, kSwitchItems, 0);
    fillCombo(*m_comboPowerOff, kPowerOffItems, 0);
    fillCombo(*m_comboDelayOn, kSwitchItems, 0);
    fillCombo(*m_comboPowerOn, kPowerOnItems, 0);
    fillCombo(*m_comboHour, numberItems(kHours), 0);
    fillCombo(*m_comboMin, numberItems(kMinutes), 0);
    fillCombo(*m_comboSec, numberItems(kSeconds), 0);
    fillCombo(*m_comboAlarm, kSwitchItems, 0);
}

void CDialogConfigTab3::ReadVoltageLevel() {
    int nStartupShutdownOption = 0;
    m_editVoltageLevel->setText(boardCall(GetStartupShutdownOption, &nStartupShutdownOption) == 1
                                    ? voltageLevelText(nStartupShutdownOption)
                                    : kQueryFailedText);
}

void CDialogConfigTab3::ReadPowerType() {
    int nPowerType = 0;
    m_editPowerType->setText(boardCall(GetPowerType, &nPowerType) == 1 ? powerTypeText(nPowerType) : kQueryFailedText);
}

// The device reports the two delay times before the two enables; the
// setter takes each delay time with its enable (SendDelayTime).
void CDialogConfigTab3::ReadDelayTime() {
    int nPowerOff = 0, nPowerOn = 0, nDelayOffEnable = 0, nDelayOnEnable = 0;
    if (boardCall(GetDelayTimeOption, &nPowerOff, &nPowerOn, &nDelayOffEnable, &nDelayOnEnable) == 1) {
        m_editPowerOff->setText(powerOffDelayText(nPowerOff));
        m_editPowerOn->setText(powerOnDelayText(nPowerOn));
        m_editDelayOff->setText(switchText(nDelayOffEnable));
        m_editDelayOn->setText(switchText(nDelayOnEnable));
    } else {
        SetTexts({m_editPowerOff, m_editPowerOn, m_editDelayOff, m_editDelayOn}, kQueryFailedText);
    }
}

void CDialogConfigTab3::ReadAlarmTime() {
    int nHour = 0, nMin = 0, nSec = 0;
    if (boardCall(GetAlarmTimer, &nHour, &nMin, &nSec) == 1) {
        m_editHour->setText(QString::asprintf("%d", nHour));
        m_editMin->setText(QString::asprintf("%d", nMin));
        m_editSec->setText(QString::asprintf("%d", nSec));
    } else {
        SetTexts({m_editHour, m_editMin, m_editSec}, kQueryFailedText);
    }
}

void CDialogConfigTab3::ReadRTCAlarm() {
    int nRTCStatus = 0;
    m_editAlarm->setText(boardCall(GetRTCStatus, &nRTCStatus) == 1 ? switchText(nRTCStatus) : kQueryFailedText);
}

int CDialogConfigTab3::SendVoltageLevel() const {
    return boardCall(SetStartupShutdownOption, selectedIndex(*m_comboVoltageLevel));
}

int CDialogConfigTab3::SendDelayTime() const {
    return boardCall(SetDelayTimeOption, selectedIndex(*m_comboPowerOff), selectedIndex(*m_comboDelayOff),
                              selectedIndex(*m_comboPowerOn), selectedIndex(*m_comboDelayOn));
}

int CDialogConfigTab3::SendRTCAlarm() const { return boardCall(SetRTCControl, selectedIndex(*m_comboAlarm)); }

// An alarm time means a time of the MCU's clock, so the clock is set from
// the PC's local time first, read just now; without it, no alarm is sent.
void CDialogConfigTab3::OnBnClickedSetAlarmTime() {
    const LocalTime sysTime = localTime();
    if (boardCall(SetRTCTimer, sysTime.hour, sysTime.minute, sysTime.second) != 1) {
        setStatusLine(QStringLiteral("Set RTC Timer Failed!!!"));
        return;
    }
    ReportSet(
        boardCall(SetAlarmTimer, selectedIndex(*m_comboHour), selectedIndex(*m_comboMin), selectedIndex(*m_comboSec)),
        "Set Alarm Timer Success.", "Set Alarm Timer Failed!!!", [this] { ReadAlarmTime(); });
}

}  // namespace korvane::utility
