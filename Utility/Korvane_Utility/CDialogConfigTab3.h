// The "Config 3" page: the MCU's power management. The low-battery
// protection (start-up and shut-down voltage levels), the power input type
// (read only), the power-off and power-on delays, and the RTC wake-up alarm,
// whose time is set together with the MCU's clock from the PC's local time.
#pragma once

#include "dialog/polling_table_page.h"

class QComboBox;
class QLineEdit;

namespace korvane::utility {

class CDialogConfigTab3 : public CPollingTablePage<CDialogConfigTab3> {
    Q_OBJECT
public:
    CDialogConfigTab3();

    // The texts of a device value; "Undefined" for a value without one.
    static QString voltageLevelText(int option);
    static QString powerTypeText(int type);
    static QString powerOffDelayText(int index);
    static QString powerOnDelayText(int index);

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;

private:
    static const SetButton kSetButtons[];
    static const Routine kPollSteps[];

    void FillCombos();

    // Read routines, one per group of fields.
    void ReadVoltageLevel();
    void ReadPowerType();
    void ReadDelayTime();
    void ReadAlarmTime();
    void ReadRTCAlarm();

    // The setters of the "Set" buttons, called with the page's choices.
    int SendVoltageLevel() const;
    int SendDelayTime() const;
    int SendRTCAlarm() const;

    void OnBnClickedSetAlarmTime();

    QLineEdit* m_editVoltageLevel = nullptr;  // 1001
    QComboBox* m_comboVoltageLevel = nullptr; // 1006
    QLineEdit* m_editPowerType = nullptr;     // 1003
    QLineEdit* m_editDelayOff = nullptr;      // 1004
    QComboBox* m_comboDelayOff = nullptr;     // 1008
    QLineEdit* m_editDelayOn = nullptr;       // 1005
    QComboBox* m_comboDelayOn = nullptr;      // 1009
    QLineEdit* m_editPowerOff = nullptr;      // 1010
    QLineEdit* m_editPowerOn = nullptr;       // 1012
    QComboBox* m_comboPowerOn = nullptr;      // 1013
    QLineEdit* m_editAlarm = nullptr;         // 1015
    QComboBox* m_comboAlarm = nullptr;        // 1016
    QLineEdit* m_editHour = nullptr;          // 1018
    QComboBox* m_comboHour = nullptr;         // 1019
    QLineEdit* m_editMin = nullptr;           // 1020
    QComboBox* m_comboMin = nullptr;          // 1021
    QLineEdit* m_editSec = nullptr;           // 1022
    QComboBox* m_comboSec = nullptr;          // 1023
    QComboBox* m_comboPowerOff = nullptr;     // 1011
};

}  // namespace korvane::utility
