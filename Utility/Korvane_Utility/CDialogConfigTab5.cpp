#include "CDialogConfigTab5.h"

#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "templates/resource.h"
#include "ui/combo_box.h"
#include "ui/status_line.h"
#include "ui/texts.h"
#include "ui/ui_thread.h"
#include "ui/board_call.h"

namespace korvane::utility {

namespace {

constexpr const char* kOutputItems[] = {"Low", "High"};
constexpr const char* kDelayTimeItems[] = {"5 Mins", "10 Mins", "15 Mins", "20 Mins", "30 Mins", "45 Mins"};
// The pack reports one setting more than the user can choose.
constexpr const char* kDelayTimeTexts[] = {"5 Mins",  "10 Mins", "15 Mins", "20 Mins",
                                           "30 Mins", "45 Mins", "240 Mins"};
constexpr const char* kChargeStateTexts[] = {"N/A",            "Charge Finish.", "Charge Now.",
                                             "Discharge Now.", "Charge Stop.",   "Idle."};
// Both voltages of each system, under the headings "12V / 24V" and
// "High / Low".
constexpr const char* kPowerRangeTexts[] = {"12.5V  11.0V  /  25.0V   22.0V", "13.0V  12.0V  /  26.0V   24.0V"};

const QString kNotAvailableText = QStringLiteral("N/A");

// The pause between two routines of an "Update" button.
constexpr auto kUpdatePause = std::chrono::milliseconds(50);

// Any of the low eight bits of an alarm shows "Clear"; the rest is not
// looked at.
constexpr int kEventBits = 0xFF;

const QColor kIndicatorColour(255, 0, 0);

// The page that the battery callback reaches: the library calls it without
// any context. Written and read on the user-interface thread only; the
// page's destructor clears it, so an event that comes after the window is
// gone reaches no page.
CDialogConfigTab5* g_pBatteryPage = nullptr;

QString voltsText(int millivolts) { return QString::asprintf("%2.1f V", millivolts / 1000.0); }

}  // namespace

struct CDialogConfigTab5::EventIndicator {
    int bit;
    QLineEdit* CDialogConfigTab5::*field;
    const char* text;
};

const CDialogConfigTab5::EventIndicator CDialogConfigTab5::kEventIndicators[] = {
    {0x01, &CDialogConfigTab5::m_editEventLowBattery, "Low Backup Battery"},
    {0x02, &CDialogConfigTab5::m_editEventOverTemp, "Over Temperature"},
    {0x04, &CDialogConfigTab5::m_editEventUnderTemp, "Under Temperature"},
    {0x08, &CDialogConfigTab5::m_editEventVinLost, "Vin Lost"},
};

// The polling sequence: one read routine per tick.
const CDialogConfigTab5::Routine CDialogConfigTab5::kPollSteps[] = {
    &CDialogConfigTab5::ReadMCUVersion,         &CDialogConfigTab5::ReadHWVersion,
    &CDialogConfigTab5::ReadIgnition,           &CDialogConfigTab5::ReadInputVoltage,
    &CDialogConfigTab5::ReadMDO,                &CDialogConfigTab5::ReadPowerType,
    &CDialogConfigTab5::ReadPowerRange,         &CDialogConfigTab5::ReadBatteryStatus,
    &CDialogConfigTab5::ReadBatteryVoltage,     &CDialogConfigTab5::ReadBatteryTemperature,
    &CDialogConfigTab5::ReadBatteryCapacity,    &CDialogConfigTab5::ReadThresholds,
    &CDialogConfigTab5::ReadDelayTimeSetting,   &CDialogConfigTab5::ReadDelayTimeNow,
};

CDialogConfigTab5::CDialogConfigTab5()
    : CPollingTablePage(IDD_DIALOG_CONFIG5, kPollSteps) {}

CDialogConfigTab5::~CDialogConfigTab5() {
    if (g_pBatteryPage == this) g_pBatteryPage = nullptr;
}

void CDialogConfigTab5::DoDataExchange() {
    m_editMCUVersion = Control<QLineEdit>(1001);
    m_editHWVersion = Control<QLineEdit>(1003);
    m_editIgnition = Control<QLineEdit>(1004);
    m_editInputVoltage = Control<QLineEdit>(1005);
    m_editPowerRange = Control<QLineEdit>(1010);
    m_editPowerType = Control<QLineEdit>(1012);
    m_editMDO1 = Control<QLineEdit>(1015);
    m_comboMDO1 = Control<QComboBox>(1006);
    m_editMDO2 = Control<QLineEdit>(1018);
    m_comboMDO2 = Control<QComboBox>(1008);
    m_editBatteryStatus = Control<QLineEdit>(1020);
    m_editBatteryVoltage = Control<QLineEdit>(1022);
    m_editBatteryTemperature = Control<QLineEdit>(1025);
    m_editBatteryCapacity = Control<QLineEdit>(1026);
    m_editEventLowBattery = Control<QLineEdit>(1027);
    m_editEventUnderTemp = Control<QLineEdit>(1028);
    m_editEventOverTemp = Control<QLineEdit>(1032);
    m_editEventVinLost = Control<QLineEdit>(1033);
    m_buttonClear = Control<QPushButton>(1017);
    m_editThresholdLow = Control<QLineEdit>(1034);
    m_editThresholdHigh = Control<QLineEdit>(1035);
    m_editDelayTime = Control<QLineEdit>(1036);
    m_comboDelayTime = Control<QComboBox>(1009);
    m_editDelayTimeNow = Control<QLineEdit>(1037);
}

// Runs while the main window creates its pages, before it connects: nothing
// is read here. The page is set before the callback is registered, so the
// callback never finds it missing while the window exists.
bool CDialogConfigTab5::OnInitDialog() {
    connect(Control<QPushButton>(1002), &QPushButton::clicked, this, &CDialogConfigTab5::OnBnClickedUpdateSystem);
    connect(Control<QPushButton>(1007), &QPushButton::clicked, this, &CDialogConfigTab5::OnBnClickedSetMDO);
    connect(Control<QPushButton>(1014), &QPushButton::clicked, this, &CDialogConfigTab5::OnBnClickedUpdateBattery);
    connect(m_buttonClear, &QPushButton::clicked, this, &CDialogConfigTab5::OnBnClickedClear);
    connect(Control<QPushButton>(1024), &QPushButton::clicked, this, &CDialogConfigTab5::OnBnClickedSave);
    connect(Control<QPushButton>(1030), &QPushButton::clicked, this, &CDialogConfigTab5::OnBnClickedSetDelayTime);

    FillCombos();
    SetUpEventIndicators();
    g_pBatteryPage = this;
    ExBat_RegisterBatteryCallBackFunction(&CDialogConfigTab5::OnBatteryEvent);
    return true;
}

void CDialogConfigTab5::FillCombos() {
    fillCombo(*m_comboMDO1, kOutputItems, 0);
    fillCombo(*m_comboMDO2, kOutputItems, 0);
    fillCombo(*m_comboDelayTime, kDelayTimeItems, 0);
}

// Each indicator keeps its one text, drawn in red; an alarm only shows it.
void CDialogConfigTab5::SetUpEventIndicators() {
    for (const EventIndicator& indicator : kEventIndicators) {
        QLineEdit* field = this->*indicator.field;
        field->setText(QString::fromUtf8(indicator.text));
        QPalette palette = field->palette();
        palette.setColor(QPalette::Text, kIndicatorColour);
        field->setPalette(palette);
        field->hide();
    }
    m_buttonClear->hide();
}

// The probe: only a pack that answers is read, once per run. After a failed
// probe the page shows "N/A" and never probes again.
void CDialogConfigTab5::StartPolling() {
    if (m_nStarted) return;
    m_nStarted = 1;
    m_nPollStep = 0;
    int nBatteryStatus = 0;
    if (boardCall(ExBat_GetBackupBatteryStatus, &nBatteryStatus) == 1) {
        SetTimer(kPollTimer, 0);
    } else {
        m_editBatteryStatus->setText(kNotAvailableText);
    }
}

void CDialogConfigTab5::OnBatteryEvent(int flags) {
    postToUiThread([flags] {
        if (g_pBatteryPage != nullptr) g_pBatteryPage->ShowEventIndicators(flags);
    });
}

// An indicator already shown stays shown: an alarm never hides anything.
void CDialogConfigTab5::ShowEventIndicators(int flags) {
    for (const EventIndicator& indicator : kEventIndicators) {
        if (flags & indicator.bit) (this->*indicator.field)->show();
    }
    if (flags & kEventBits) m_buttonClear->show();
}

void CDialogConfigTab5::RunWithPauses(std::initializer_list<Routine> routines) {
    bool first = true;
    for (const Routine routine : routines) {
        if (!first) std::this_thread::sleep_for(kUpdatePause);
        first = false;
        (this->*routine)();
    }
}

void CDialogConfigTab5::ReadMCUVersion() {
    int value = 0;
    if (boardCall(ExBat_GetMCUVersion, &value) == 1) {
        m_editMCUVersion->setText(QString::asprintf("BX93_R%02d", value));
    } else {
        m_editMCUVersion->setText(kQueryFailedText);
    }
}

// The hardware revision as a letter: 0 is "A", 1 "B", and so on.
void CDialogConfigTab5::ReadHWVersion() {
    int value = 0;
    if (boardCall(ExBat_GetHWVersion, &value) == 1) {
        m_editHWVersion->setText(QString(QChar(static_cast<char16_t>(u'A' + value))));
    } else {
        m_editHWVersion->setText(kQueryFailedText);
    }
}

void CDialogConfigTab5::ReadIgnition() {
    int value = 0;
    m_editIgnition->setText(boardCall(ExBat_GetIgnitionStatus, &value) == 1 ? valueText(value, {"OFF", "ON"})
                                                                  : kQueryFailedText);
}

void CDialogConfigTab5::ReadInputVoltage() {
    int millivolts = 0;
    m_editInputVoltage->setText(boardCall(ExBat_GetSupplyVoltage, &millivolts) == 1 ? voltsText(millivolts)
                                                                                    : kQueryFailedText);
}

void CDialogConfigTab5::ReadMDO() {
    int nMDO1 = 0, nMDO2 = 0;
    if (boardCall(ExBat_GetMDOStatus, &nMDO1, &nMDO2) == 1) {
        m_editMDO1->setText(QString::fromUtf8(kOutputItems[nMDO1 == 0 ? 0 : 1]));
        m_editMDO2->setText(QString::fromUtf8(kOutputItems[nMDO2 == 0 ? 0 : 1]));
    } else {
        SetTexts({m_editMDO1, m_editMDO2}, kQueryFailedText);
    }
}

void CDialogConfigTab5::ReadPowerType() {
    int value = 0;
    m_editPowerType->setText(boardCall(ExBat_GetPowerType, &value) == 1 ? valueText(value, {"12V", "24V"})
                                                                        : kQueryFailedText);
}

void CDialogConfigTab5::ReadPowerRange() {
    int value = 0;
    m_editPowerRange->setText(boardCall(ExBat_GetPowerRange, &value) == 1 ? valueText(value, kPowerRangeTexts)
                                                                : kQueryFailedText);
}

void CDialogConfigTab5::ReadBatteryStatus() {
    int nBatteryStatus = 0;
    m_editBatteryStatus->setText(boardCall(ExBat_GetBackupBatteryStatus, &nBatteryStatus) == 1
                                     ? valueText(nBatteryStatus, kChargeStateTexts)
                                     : kQueryFailedText);
}

void CDialogConfigTab5::ReadBatteryVoltage() {
    int millivolts = 0;
    m_editBatteryVoltage->setText(boardCall(ExBat_GetSmartBatteryVoltage, &millivolts) == 1 ? voltsText(millivolts)
                                                                                  : kQueryFailedText);
}

void CDialogConfigTab5::ReadBatteryTemperature() {
    int nBatteryTemperature = 0;
    if (boardCall(ExBat_GetSmartBatteryTemperature, &nBatteryTemperature) == 1) {
        m_editBatteryTemperature->setText(celsiusText(nBatteryTemperature));
    } else {
        m_editBatteryTemperature->setText(kQueryFailedText);
    }
}

void CDialogConfigTab5::ReadBatteryCapacity() {
    int value = 0;
    m_editBatteryCapacity->setText(boardCall(ExBat_GetSmartBatteryCapacity, &value) == 1 ? QString::number(value)
                                                                               : kQueryFailedText);
}

// The thresholds come in hundredths of a volt.
void CDialogConfigTab5::ReadThresholds() {
    int nThreshold_Low = 0, nThreshold_High = 0;
    if (boardCall(ExBat_GetThresholdSetting, &nThreshold_Low, &nThreshold_High) == 1) {
        m_editThresholdLow->setText(QString::asprintf("%0.2fV", nThreshold_Low / 100.0));
        m_editThresholdHigh->setText(QString::asprintf("%0.2fV", nThreshold_High / 100.0));
    } else {
        SetTexts({m_editThresholdLow, m_editThresholdHigh}, kQueryFailedText);
    }
}

void CDialogConfigTab5::ReadDelayTimeSetting() {
    int value = 0;
    m_editDelayTime->setText(boardCall(ExBat_GetDelayTimeStatus, &value) == 1 ? valueText(value, kDelayTimeTexts)
                                                                    : kQueryFailedText);
}

void CDialogConfigTab5::ReadDelayTimeNow() {
    int value = 0;
    m_editDelayTimeNow->setText(boardCall(ExBat_GetDelayTimeNow, &value) == 1 ? QString::number(value)
                                                                              : kQueryFailedText);
}

// Re-reads the system group (not the outputs); the emptied fields are
// painted first, so that the user sees them being read.
void CDialogConfigTab5::OnBnClickedUpdateSystem() {
    setStatusLine(QString());
    SetTexts({m_editMCUVersion, m_editHWVersion, m_editIgnition, m_editInputVoltage, m_editPowerType,
              m_editPowerRange},
             QString());
    repaint();
    RunWithPauses({&CDialogConfigTab5::ReadMCUVersion, &CDialogConfigTab5::ReadHWVersion,
                   &CDialogConfigTab5::ReadIgnition, &CDialogConfigTab5::ReadInputVoltage,
                   &CDialogConfigTab5::ReadPowerType, &CDialogConfigTab5::ReadPowerRange});
}

void CDialogConfigTab5::OnBnClickedSetMDO() {
    ReportSet(boardCall(ExBat_SetMDOControl, selectedIndex(*m_comboMDO1), selectedIndex(*m_comboMDO2)),
              "Set MCU GPO Success.", "Set MCU GPO Failed!!!", [this] { ReadMDO(); });
}

// Re-reads the battery group. The status line and the delay time setting
// keep their texts until the new ones arrive.
void CDialogConfigTab5::OnBnClickedUpdateBattery() {
    SetTexts({m_editBatteryStatus, m_editBatteryVoltage, m_editBatteryTemperature, m_editBatteryCapacity,
              m_editThresholdLow, m_editThresholdHigh, m_editDelayTimeNow},
             QString());
    repaint();
    RunWithPauses({&CDialogConfigTab5::ReadBatteryStatus, &CDialogConfigTab5::ReadBatteryVoltage,
                   &CDialogConfigTab5::ReadBatteryTemperature, &CDialogConfigTab5::ReadBatteryCapacity,
                   &CDialogConfigTab5::ReadThresholds, &CDialogConfigTab5::ReadDelayTimeSetting,
                   &CDialogConfigTab5::ReadDelayTimeNow});
}

void CDialogConfigTab5::OnBnClickedSetDelayTime() {
    ReportSet(boardCall(ExBat_SetDelayTimeControl, selectedIndex(*m_comboDelayTime)), "Set Delay Time Control Success.",
              "Set Delay Time Control Failed!!!", [this] { ReadDelayTimeSetting(); });
}

// The pack stores its settings; nothing is read back.
void CDialogConfigTab5::OnBnClickedSave() {
    ReportSet(boardCall(ExBat_SetFlashUpdate), "Update Flash Success.", "Update Flash Failed!!!", [] {});
}

// Hides the indicators and the button itself; nothing goes to the pack.
void CDialogConfigTab5::OnBnClickedClear() {
    for (const EventIndicator& indicator : kEventIndicators) (this->*indicator.field)->hide();
    m_buttonClear->hide();
}

}  // namespace korvane::utility
