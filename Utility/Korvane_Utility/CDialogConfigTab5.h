// The "Battery" page: the external battery pack behind the MCU's relay. Its
// system values, its two outputs (MDO), its backup battery with thresholds
// and delay time, four event indicators that the pack's battery alarm
// lights, and "Save", which makes the pack store its settings.
//
// Unlike the other pages, its start first asks the pack for the backup
// battery status; a pack that does not answer shows "N/A" and is not read.
#pragma once

#include <initializer_list>

#include "Korvane.h"
#include "dialog/polling_table_page.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace korvane::utility {

class CDialogConfigTab5 : public CPollingTablePage<CDialogConfigTab5> {
    Q_OBJECT
public:
    CDialogConfigTab5();
    ~CDialogConfigTab5() override;

    // The start routine, on every selection of the tab: the probe, then the
    // polling sequence, once per run.
    void StartPolling() override;

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;

private:
    static const Routine kPollSteps[];
    struct EventIndicator;
    static const EventIndicator kEventIndicators[];

    // The library's callback for the pack's battery alarm; it runs on an
    // event thread of the library.
    static void KORVANE_CALLBACK OnBatteryEvent(int flags);
    // On the user-interface thread: shows the indicators of the set bits.
    void ShowEventIndicators(int flags);

    void FillCombos();
    void SetUpEventIndicators();
    // The routines in order, the user-interface thread pausing between two.
    void RunWithPauses(std::initializer_list<Routine> routines);

    // Read routines, one per group of fields.
    void ReadMCUVersion();
    void ReadHWVersion();
    void ReadIgnition();
    void ReadInputVoltage();
    void ReadMDO();
    void ReadPowerType();
    void ReadPowerRange();
    void ReadBatteryStatus();
    void ReadBatteryVoltage();
    void ReadBatteryTemperature();
    void ReadBatteryCapacity();
    void ReadThresholds();
    void ReadDelayTimeSetting();
    void ReadDelayTimeNow();

    void OnBnClickedUpdateSystem();
    void OnBnClickedSetMDO();
    void OnBnClickedUpdateBattery();
    void OnBnClickedSetDelayTime();
    void OnBnClickedSave();
    void OnBnClickedClear();

    QLineEdit* m_editMCUVersion = nullptr;         // 1001
    QLineEdit* m_editHWVersion = nullptr;          // 1003
    QLineEdit* m_editIgnition = nullptr;           // 1004
    QLineEdit* m_editInputVoltage = nullptr;       // 1005
    QLineEdit* m_editPowerRange = nullptr;         // 1010
    QLineEdit* m_editPowerType = nullptr;          // 1012
    QLineEdit* m_editMDO1 = nullptr;               // 1015
    QComboBox* m_comboMDO1 = nullptr;              // 1006
    QLineEdit* m_editMDO2 = nullptr;               // 1018
    QComboBox* m_comboMDO2 = nullptr;              // 1008
    QLineEdit* m_editBatteryStatus = nullptr;      // 1020
    QLineEdit* m_editBatteryVoltage = nullptr;     // 1022
    QLineEdit* m_editBatteryTemperature = nullptr; // 1025
    QLineEdit* m_editBatteryCapacity = nullptr;    // 1026
    QLineEdit* m_editEventLowBattery = nullptr;    // 1027
    QLineEdit* m_editEventUnderTemp = nullptr;     // 1028
    QLineEdit* m_editEventOverTemp = nullptr;      // 1032
    QLineEdit* m_editEventVinLost = nullptr;       // 1033
    QPushButton* m_buttonClear = nullptr;          // 1017
    QLineEdit* m_editThresholdLow = nullptr;       // 1034
    QLineEdit* m_editThresholdHigh = nullptr;      // 1035
    QLineEdit* m_editDelayTime = nullptr;          // 1036
    QComboBox* m_comboDelayTime = nullptr;         // 1009
    QLineEdit* m_editDelayTimeNow = nullptr;       // 1037
};

}  // namespace korvane::utility
