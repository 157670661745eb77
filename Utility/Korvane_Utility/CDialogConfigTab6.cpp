#include "CDialogConfigTab6.h"

#include <QLineEdit>
#include <QPushButton>

#include "Korvane.h"
#include "templates/resource.h"
#include "ui/texts.h"
#include "ui/board_call.h"

namespace korvane::utility {

namespace {

// In these three tables entry i belongs to port i + 1, so the order of the ids decides which port
// a value appears under.
constexpr int kPowerIds[] = {1005, 1010, 1012, 1015, 1018, 1020, 1022, 1025};
constexpr int kConsumptionIds[] = {1026, 1027, 1028, 1032, 1033, 1034, 1035, 1036};
constexpr int kLinkStatusIds[] = {1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044};

// The first visit: power state, the consumption of ports 1 to 8, the link
// status, the temperatures and the total consumption.
constexpr int kPowerStep = 0;
// With eight ports, steps 1 to 8 are the consumptions, so the step number is also the port number;
// link status is then 9, temperatures 10, total 11, and the count 12.
constexpr int kLastConsumptionStep = kPowerStep + CDialogConfigTab6::kPortCount;
constexpr int kLinkStatusStep = kLastConsumptionStep + 1;
constexpr int kTemperaturesStep = kLinkStatusStep + 1;
constexpr int kTotalConsumptionStep = kTemperaturesStep + 1;
constexpr int kStepCount = kTotalConsumptionStep + 1;

// Detection result in bits 0 to 2 and classification result in bits 4 to
// 6 of a link status byte; values without a text show nothing.
constexpr const char* kDetectionTexts[] = {"Unknow", "Short",        "Cpd too high", "RSIG too low",
                                           "Good",   "RSIG too high", "Open Circuit", ""};
constexpr const char* kClassificationTexts[] = {"Unknow",  "Class 1", "Class 2", "Class 3",
                                                "Class 4", "",        "Class 0", "Over-Current"};

// What the next visible refresh tick reads: the temperatures when even, the
// total consumption when odd. One counter for the program run; it advances
// only on the ticks that read.
unsigned g_refreshTurn = 0;

}  // namespace

CDialogConfigTab6::CDialogConfigTab6() : CPollingPage(IDD_DIALOG_CONFIG6, kStepCount, kStepIntervalMs) {}

// The masks keep both indexes within 0 to 7, so no status byte can reach past the eight-entry
// tables; bits 3 and 7 are ignored. For example, 0x34 gives detection 4 and classification 3,
// shown as "Good, Class 3".
QString CDialogConfigTab6::linkStatusText(unsigned char status) {
    return QString::fromUtf8(kDetectionTexts[status & 0x07]) + QStringLiteral(", ") +
           QString::fromUtf8(kClassificationTexts[(status & 0x70) >> 4]);
}

void CDialogConfigTab6::DoDataExchange() {
    m_editPSETemp1 = Control<QLineEdit>(1001);
    m_editPSETemp2 = Control<QLineEdit>(1003);
    m_editTotalConsumption = Control<QLineEdit>(1004);
    for (size_t i = 0; i < kPortCount; ++i) {
        m_editPower[i] = Control<QLineEdit>(kPowerIds[i]);
        m_editConsumption[i] = Control<QLineEdit>(kConsumptionIds[i]);
        m_editLinkStatus[i] = Control<QLineEdit>(kLinkStatusIds[i]);
    }
}

bool CDialogConfigTab6::OnInitDialog() {
    connect(Control<QPushButton>(1002), &QPushButton::clicked, this, &CDialogConfigTab6::ReadPowerState);
    connect(Control<QPushButton>(1007), &QPushButton::clicked, this, &CDialogConfigTab6::ReadAllConsumptions);
    connect(Control<QPushButton>(1014), &QPushButton::clicked, this, &CDialogConfigTab6::ReadLinkStatus);
    return true;
}

// The order of the tests matters: step 0 must be taken before the range test, which has no lower
// bound of its own.
void CDialogConfigTab6::RunPollStep(int step) {
    if (step == kPowerStep) {
        ReadPowerState();
    } else if (step <= kLastConsumptionStep) {
        ReadConsumption(step - kPowerStep);
    } else if (step == kLinkStatusStep) {
        ReadLinkStatus();
    } else if (step == kTemperaturesStep) {
        ReadTemperatures();
    } else if (step == kTotalConsumptionStep) {
        ReadTotalConsumption();
    }
}

// The refresh starts only here, so its reads do not mix with the steps of the first pass.
void CDialogConfigTab6::OnPollingFinished() { SetTimer(kRefreshTimer, kRefreshIntervalMs); }

// The refresh timer keeps running while the page is hidden, but reads only
// while it is shown.
void CDialogConfigTab6::OnTimer(int id) {
    CPollingPage::OnTimer(id);
    if (id != kRefreshTimer) return;
    // Stopped during the read and started again at the end, so the full interval is counted from
    // the end of a query and a slow one cannot pile up ticks.
    KillTimer(kRefreshTimer);
    if (isVisible()) {
        if (g_refreshTurn % 2 == 0) {
            ReadTemperatures();
        } else {
            ReadTotalConsumption();
        }
        ++g_refreshTurn;
    }
    SetTimer(kRefreshTimer, kRefreshIntervalMs);
}

void CDialogConfigTab6::ReadPowerState() {
    unsigned char byStatus = 0;
    if (boardCall(GetPOEStatus, &byStatus) != 1) {
        for (QLineEdit* field : m_editPower) field->setText(kQueryFailedText);
        return;
    }
    for (int port = 0; port < kPortCount; ++port) {
        const bool powered = (byStatus >> port) & 1;
        m_editPower[size_t(port)]->setText(powered ? QStringLiteral("Power on") : QStringLiteral("Power off"));
    }
}

void CDialogConfigTab6::ReadConsumption(int port) {
    if (port < 1 || port > kPortCount) return;
    int nConsumption = 0;
    QLineEdit* field = m_editConsumption[size_t(port - 1)];
    field->setText(boardCall(GetPortPowerConsumption, port, &nConsumption) == 1 ? QString::asprintf("%d", nConsumption)
                                                                      : kQueryFailedText);
}

// The "Consumption" heading: all eight ports back to back.
void CDialogConfigTab6::ReadAllConsumptions() {
    for (int port = 1; port <= kPortCount; ++port) ReadConsumption(port);
}

void CDialogConfigTab6::ReadLinkStatus() {
    unsigned char byLinkStatus[kPortCount] = {};
    const bool read = boardCall(GetAllPortLinkStatus, byLinkStatus) == 1;
    for (size_t i = 0; i < kPortCount; ++i) {
        m_editLinkStatus[i]->setText(read ? linkStatusText(byLinkStatus[i]) : kQueryFailedText);
    }
}

void CDialogConfigTab6::ReadTemperatures() {
    int nPSEtemp1 = 0, nPSEtemp2 = 0;
    if (boardCall(GetPSETemperature, &nPSEtemp1, &nPSEtemp2) == 1) {
        m_editPSETemp1->setText(celsiusText(nPSEtemp1));
        m_editPSETemp2->setText(celsiusText(nPSEtemp2));
    } else {
        SetTexts({m_editPSETemp1, m_editPSETemp2}, kQueryFailedText);
    }
}

void CDialogConfigTab6::ReadTotalConsumption() {
    int nTotalConsumption = 0;
    m_editTotalConsumption->setText(boardCall(GetTotalConsumption, &nTotalConsumption) == 1
                                        ? QString::asprintf("%d", nTotalConsumption)
                                        : kQueryFailedText);
}

}  // namespace korvane::utility
