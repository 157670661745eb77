// The "G-Sensor" page: register access to the acceleration sensor. One
// register chosen in a combo box is read or written on its own, the list
// shows the register table with every register's current value, and three
// fields show the axis readings, refreshed while the page is visible.
//
// The first visit writes the write field's value into the chosen register,
// reads it back and fills the list. Every selection of the tab (re)starts
// the axis timer: the first reading 400 ms later, then one every 200 ms.
#pragma once

#include "dialog/polling_table_page.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace korvane::utility {

struct GsensorRegisterRow;

class CDialogConfigTab4 : public CPollingTablePage<CDialogConfigTab4> {
    Q_OBJECT
public:
    static constexpr int kAxisTimer = 2;
    static constexpr int kAxisFirstDelayMs = 400;
    static constexpr int kAxisIntervalMs = 200;

    CDialogConfigTab4();

    void StartPolling() override;

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;
    void OnTimer(int id) override;

private:
    static const Routine kPollSteps[];

    int SelectedRegister() const;
    void AddRow(int row, const QString& number, const GsensorRegisterRow& entry, const QString& value);

    void WriteRegister();
    void ReadRegister();
    void RefreshRegisters();
    void ReadAxes();

    QComboBox* m_comboRegister = nullptr;  // 1006
    QLineEdit* m_editReadValue = nullptr;  // 1001
    QLineEdit* m_editWriteValue = nullptr; // 1003
    QTreeWidget* m_listRegisters = nullptr; // 1031
    QLineEdit* m_editDataX = nullptr;      // 1004
    QLineEdit* m_editDataY = nullptr;      // 1005
    QLineEdit* m_editDataZ = nullptr;      // 1010
};

}  // namespace korvane::utility
