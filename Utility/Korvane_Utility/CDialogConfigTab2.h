// The "Config 2" page: the vehicle I/O of the MCU. Four digital outputs
// (MDO), four digital inputs (MDI, read only), the CAN transceiver's power,
// four programmable LEDs, wake-on-LAN and the external 12 V output.
#pragma once

#include "dialog/polling_table_page.h"

class QComboBox;
class QLineEdit;

namespace korvane::utility {

class CDialogConfigTab2 : public CPollingTablePage<CDialogConfigTab2> {
    Q_OBJECT
public:
    CDialogConfigTab2();

    // The texts of a device value: "Low"/"High", "Power off"/"Power on",
    // "LED OFF"/"LED ON"; "Undefined" for any other value.
    static QString levelText(int value);
    static QString canPowerText(int value);
    static QString ledText(int value);

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;

private:
    static const SetButton kSetButtons[];
    static const Routine kPollSteps[];

    void FillCombos();

    // Read routines, one per group of fields.
    void ReadMDO();
    void ReadMDI();
    void ReadCANPower();
    void ReadProgramLED();
    void ReadWakeOnLan();
    void ReadExternal12V();

    // The setters of the "Set" buttons, called with the page's choices.
    int SendMDO() const;
    int SendCANPower() const;
    int SendProgramLED() const;
    int SendWakeOnLan() const;
    int SendExternal12V() const;

    QLineEdit* m_editMDO1 = nullptr;         // 1001
    QLineEdit* m_editMDO2 = nullptr;         // 1003
    QLineEdit* m_editMDO3 = nullptr;         // 1004
    QLineEdit* m_editMDO4 = nullptr;         // 1005
    QLineEdit* m_editMDI1 = nullptr;         // 1010
    QLineEdit* m_editMDI2 = nullptr;         // 1012
    QLineEdit* m_editMDI3 = nullptr;         // 1015
    QLineEdit* m_editMDI4 = nullptr;         // 1018
    QLineEdit* m_editCANPower = nullptr;     // 1020
    QLineEdit* m_editLED1 = nullptr;         // 1022
    QLineEdit* m_editWakeOnLan = nullptr;    // 1025
    QLineEdit* m_editExternal12V = nullptr;  // 1026
    QComboBox* m_comboMDO1 = nullptr;        // 1006
    QComboBox* m_comboMDO2 = nullptr;        // 1008
    QComboBox* m_comboMDO3 = nullptr;        // 1009
    QComboBox* m_comboMDO4 = nullptr;        // 1011
    QComboBox* m_comboCANPower = nullptr;    // 1013
    QComboBox* m_comboLED1 = nullptr;        // 1016
    QComboBox* m_comboWakeOnLan = nullptr;   // 1019
    QComboBox* m_comboExternal12V = nullptr; // 1021
    QLineEdit* m_editLED2 = nullptr;         // 1027
    QLineEdit* m_editLED3 = nullptr;         // 1028
    QLineEdit* m_editLED4 = nullptr;         // 1032
    QComboBox* m_comboLED2 = nullptr;        // 1023
    QComboBox* m_comboLED3 = nullptr;        // 1029
    QComboBox* m_comboLED4 = nullptr;        // 1046
};

}  // namespace korvane::utility
