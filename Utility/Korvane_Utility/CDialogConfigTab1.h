// The "Config 1" page: system information (BIOS, MCU version, ignition,
// supply voltage, input frequency), the switches of the wireless modules,
// the watchdog and the SIM routing, each with its "Set" button.
#pragma once

#include "dialog/polling_table_page.h"

class QComboBox;
class QLineEdit;

namespace korvane::utility {

class CDialogConfigTab1 : public CPollingTablePage<CDialogConfigTab1> {
    Q_OBJECT
public:
    CDialogConfigTab1();

    // The texts of the SIM routing field and of the SIM card choice.
    static QString simRoutingText(int wwanIndex, int simChoice);
    static QStringList simCardPair(int wwanIndex);

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;

private:
    static const SetButton kSetButtons[];
    static const Routine kPollSteps[];

    void FillCombos();
    void ReadBIOSVersion();

    // Read routines, one per group of fields.
    void ReadMCUVersion();
    void ReadIgnition();
    void ReadSupplyVoltage();
    void ReadInputFrequency();
    void ReadWatchdog();
    void ReadWWAN();
    void ReadWiFi();
    void ReadBluetooth();
    void ReadGPS();
    void ReadSIMRouting();

    // The setters of the "Set" buttons, called with the page's choices.
    int SendWWAN() const;
    int SendWiFi() const;
    int SendBluetooth() const;
    int SendGPS() const;
    int SendWatchdog() const;
    int SendWatchdogTimeout() const;
    int SendSIMSelect() const;

    void OnBnClickedUpdate();
    void OnSelchangeSIMWWAN(int index);

    QLineEdit* m_editBIOSVersion = nullptr;  // 1001
    QLineEdit* m_editMCUVersion = nullptr;   // 1003
    QLineEdit* m_editIgnition = nullptr;     // 1004
    QLineEdit* m_editInputVoltage = nullptr; // 1005
    QLineEdit* m_editWWAN1 = nullptr;        // 1010
    QLineEdit* m_editWWAN2 = nullptr;        // 1012
    QLineEdit* m_editWWANWakeup1 = nullptr;  // 1015
    QComboBox* m_comboWWAN1 = nullptr;       // 1006
    QComboBox* m_comboWWAN2 = nullptr;       // 1008
    QComboBox* m_comboWWANWakeup1 = nullptr; // 1009
    QLineEdit* m_editWiFi1 = nullptr;        // 1020
    QLineEdit* m_editWiFi2 = nullptr;        // 1022
    QComboBox* m_comboWiFi1 = nullptr;       // 1011
    QComboBox* m_comboWiFi2 = nullptr;       // 1013
    QLineEdit* m_editBT = nullptr;           // 1026
    QComboBox* m_comboBT = nullptr;          // 1019
    QLineEdit* m_editGPS = nullptr;          // 1027
    QComboBox* m_comboGPS = nullptr;         // 1021
    QLineEdit* m_editWDT = nullptr;          // 1018
    QComboBox* m_comboWDT = nullptr;         // 1023
    QLineEdit* m_editWDTTimeout = nullptr;   // 1028
    QComboBox* m_comboWDTTimeout = nullptr;  // 1029
    QLineEdit* m_editFrequency = nullptr;    // 1032
    QComboBox* m_comboSIMCard = nullptr;     // 1046
    QComboBox* m_comboSIMWWAN = nullptr;     // 1016
    QLineEdit* m_editSIMRouting = nullptr;   // 1025
};

}  // namespace korvane::utility
