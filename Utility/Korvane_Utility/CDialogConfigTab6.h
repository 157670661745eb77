// The "PoE" page: for each of the eight Power-over-Ethernet ports whether
// it is powered, what it consumes and what the controller detected and
// classified on it; for the supply the temperatures of its two controllers
// and the total consumption. It only reads.
//
// The first visit reads everything, one query every 10 ms; then a refresh
// timer reads the temperatures and the total consumption in turn, one of
// them per second, while the page is visible. The column headings are
// buttons that read their column again.
#pragma once

#include <array>

#include "dialog/polling_page.h"

class QLineEdit;

namespace korvane::utility {

class CDialogConfigTab6 : public CPollingPage {
    Q_OBJECT
public:
    static constexpr int kPortCount = 8;
    static constexpr int kStepIntervalMs = 10;
    static constexpr int kRefreshTimer = 2;
    static constexpr int kRefreshIntervalMs = 1000;

    CDialogConfigTab6();

    // "detection, classification" of one port's link status byte.
    static QString linkStatusText(unsigned char status);

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;
    void RunPollStep(int step) override;
    void OnPollingFinished() override;
    void OnTimer(int id) override;

private:
    void ReadPowerState();
    void ReadConsumption(int port);
    void ReadAllConsumptions();
    void ReadLinkStatus();
    void ReadTemperatures();
    void ReadTotalConsumption();

    QLineEdit* m_editPSETemp1 = nullptr;         // 1001
    QLineEdit* m_editPSETemp2 = nullptr;         // 1003
    QLineEdit* m_editTotalConsumption = nullptr; // 1004
    // Port 1 first.
    std::array<QLineEdit*, kPortCount> m_editPower{};        // 1005, 1010, 1012, 1015, 1018, 1020, 1022, 1025
    std::array<QLineEdit*, kPortCount> m_editConsumption{};  // 1026, 1027, 1028, 1032 ... 1036
    std::array<QLineEdit*, kPortCount> m_editLinkStatus{};   // 1037 ... 1044
};

}  // namespace korvane::utility
