#include "CDialogConfigTab4.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "Korvane.h"
#include "gsensor_registers.h"
#include "templates/resource.h"
#include "ui/combo_box.h"
#include "ui/hex_text.h"
#include "ui/status_line.h"
#include "ui/texts.h"
#include "ui/board_call.h"

namespace korvane::utility {

namespace {

constexpr int kInitialChoice = 17;  // "45 : POWER_CTL"
constexpr const char* kInitialWriteText = "0A";

// The write field is read as 8-bit text into a buffer of eight bytes: only
// its first seven characters count.
constexpr int kWriteTextChars = 7;

// Register reads land in a buffer of the library's largest answer.
constexpr int kReadBufferSize = 128;

// Registers 50 to 55: X low, X high, Y low, Y high, Z low, Z high.
constexpr int kFirstAxisRegister = 50;
constexpr int kAxisBytes = 6;

struct Column {
    const char* title;
    int widthPixels;
};
constexpr Column kColumns[] = {{"Num", 40}, {"Name", 110}, {"Type", 40}, {"Value", 40}, {"Description", 300}};

// A register value: two upper-case hexadecimal digits and a space.
QString registerValueText(unsigned char value) { return QString::asprintf("%02X ", value); }

}  // namespace

// The first visit: write the field's value, read the register back, then
// fill the list.
const CDialogConfigTab4::Routine CDialogConfigTab4::kPollSteps[] = {
    &CDialogConfigTab4::WriteRegister,
    &CDialogConfigTab4::ReadRegister,
    &CDialogConfigTab4::RefreshRegisters,
};

CDialogConfigTab4::CDialogConfigTab4()
    : CPollingTablePage(IDD_DIALOG_CONFIG4, kPollSteps) {}

void CDialogConfigTab4::DoDataExchange() {
    m_comboRegister = Control<QComboBox>(1006);
    m_editReadValue = Control<QLineEdit>(1001);
    m_editWriteValue = Control<QLineEdit>(1003);
    m_listRegisters = Control<QTreeWidget>(1031);
    m_editDataX = Control<QLineEdit>(1004);
    m_editDataY = Control<QLineEdit>(1005);
    m_editDataZ = Control<QLineEdit>(1010);
}

bool CDialogConfigTab4::OnInitDialog() {
    connect(Control<QPushButton>(1002), &QPushButton::clicked, this, &CDialogConfigTab4::ReadRegister);
    connect(Control<QPushButton>(1007), &QPushButton::clicked, this, &CDialogConfigTab4::WriteRegister);
    connect(Control<QPushButton>(1014), &QPushButton::clicked, this, &CDialogConfigTab4::RefreshRegisters);

    fillCombo(*m_comboRegister, kGsensorRegisterChoices, kInitialChoice);
    m_editWriteValue->setText(QString::fromUtf8(kInitialWriteText));

    // The list stays empty until the first refresh.
    m_listRegisters->clear();
    m_listRegisters->setColumnCount(static_cast<int>(std::size(kColumns)));
    QTreeWidgetItem* header = m_listRegisters->headerItem();
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        header->setText(i, QString::fromUtf8(kColumns[i].title));
        header->setTextAlignment(i, Qt::AlignLeft | Qt::AlignVCenter);
        m_listRegisters->setColumnWidth(i, kColumns[i].widthPixels);
    }
    return true;
}

// The poll sequence runs once; the axis timer restarts on every selection,
// so the first reading after a tab switch comes a while after it.
void CDialogConfigTab4::StartPolling() {
    CPollingPage::StartPolling();
    SetTimer(kAxisTimer, kAxisFirstDelayMs);
}

// The axis timer keeps running while the page is hidden, but reads only
// while it is shown.
void CDialogConfigTab4::OnTimer(int id) {
    CPollingPage::OnTimer(id);
    if (id != kAxisTimer) return;
    KillTimer(kAxisTimer);
    if (isVisible()) ReadAxes();
    SetTimer(kAxisTimer, kAxisIntervalMs);
}

int CDialogConfigTab4::SelectedRegister() const { return gsensorRegisterOfChoice(selectedIndex(*m_comboRegister)); }

void CDialogConfigTab4::WriteRegister() {
    const QByteArray szData = m_editWriteValue->text().toLatin1().left(kWriteTextChars);
    const auto value = static_cast<unsigned char>(hexTextValue({szData.constData(), size_t(szData.size())}) & 0xFF);
    if (boardCall(SetGsensorData, SelectedRegister(), &value, 1) == 1) {
        setStatusLine(QStringLiteral("Set Gsensor Data Success."));
    } else {
        setStatusLine(QStringLiteral("Set Gsensor Data Failed!!!"));
    }
}

void CDialogConfigTab4::ReadRegister() {
    unsigned char byGsensorData[kReadBufferSize];
    std::memset(byGsensorData, 0, sizeof byGsensorData);
    if (boardCall(GetGsensorData, SelectedRegister(), byGsensorData, 1) == 1) {
        m_editReadValue->setText(registerValueText(byGsensorData[0]));
    } else {
        m_editReadValue->setText(kQueryFailedText);
    }
}

// Two requests: the device id, then registers 29 to 57 in one run. The
// list is painted empty first, so that the user sees it being read.
void CDialogConfigTab4::RefreshRegisters() {
    m_listRegisters->clear();
    m_listRegisters->repaint();

    const QString failed = QStringLiteral("Get all Gsensor Data Failed!!!");
    unsigned char byGsensorData[kReadBufferSize];
    std::memset(byGsensorData, 0, sizeof byGsensorData);
    if (boardCall(GetGsensorData, 0, byGsensorData, 1) != 1) {
        setStatusLine(failed);
        return;
    }
    AddRow(0, QStringLiteral("0"), kGsensorRegisterTable[0], registerValueText(byGsensorData[0]));
    AddRow(1, QStringLiteral("1~28"), kGsensorRegisterTable[1], QString());

    constexpr int kMappedRows = kGsensorTableRows - 2;
    std::memset(byGsensorData, 0, sizeof byGsensorData);
    if (boardCall(GetGsensorData, kGsensorFirstMappedRegister, byGsensorData, kMappedRows) != 1) {
        setStatusLine(failed);
        return;
    }
    for (int i = 0; i < kMappedRows; ++i) {
        AddRow(i + 2, QString::asprintf("%d", kGsensorFirstMappedRegister + i),
               kGsensorRegisterTable[static_cast<size_t>(i + 2)], registerValueText(byGsensorData[i]));
    }
    setStatusLine(QStringLiteral("Get all Gsensor Data Success."));
}

void CDialogConfigTab4::AddRow(int row, const QString& number, const GsensorRegisterRow& entry, const QString& value) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, number);
    m_listRegisters->insertTopLevelItem(row, item);
    item->setText(1, QString::fromUtf8(entry.name));
    item->setText(2, QString::fromUtf8(entry.type));
    item->setText(3, value);
    item->setText(4, QString::fromUtf8(entry.description));
}

// Each axis is a signed 16-bit count, low byte first; no scale is applied.
// A failed reading leaves the fields as they are.
void CDialogConfigTab4::ReadAxes() {
    unsigned char byAxisData[kAxisBytes + 1];
    std::memset(byAxisData, 0, sizeof byAxisData);
    if (boardCall(GetGsensorData, kFirstAxisRegister, byAxisData, kAxisBytes) != 1) return;
    QLineEdit* const fields[] = {m_editDataX, m_editDataY, m_editDataZ};
    for (size_t axis = 0; axis < std::size(fields); ++axis) {
        const auto count = static_cast<int16_t>(byAxisData[2 * axis] | byAxisData[2 * axis + 1] << 8);
        fields[axis]->setText(QString::asprintf("%d", count));
    }
}

}  // namespace korvane::utility
