// Drop-down combo boxes as the pages read them: a typed text selects no
// item (-1), whatever Qt keeps as its current index.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "dialog/dialog_builder.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"
#include "ui/combo_box.h"

using namespace korvane::utility;

namespace {

constexpr ControlTemplate kOneCombo[] = {{1006, ControlKind::DropDownCombo, "", 7, 7, 48, 50, kVScroll}};
const DialogTemplate kComboDialog = {1, 100, 40, "combo", kShellDialogFont, kOneCombo};
constexpr const char* kSwitch[] = {"Disable", "Enable"};

}  // namespace

class ComboBoxTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void selectedIndexOfWhatTheUserDid_data();
    void selectedIndexOfWhatTheUserDid();
    void typedTextStaysTyped_data();
    void typedTextStaysTyped();
    void fillReplacesTheItemsInOrder();

private:
    std::unique_ptr<QWidget> window_;
    QComboBox* combo_ = nullptr;
};

void ComboBoxTest::init() {
    window_ = std::make_unique<QWidget>();
    buildDialog(*window_, kComboDialog);
    combo_ = controlOf<QComboBox>(*window_, 1006);
    fillCombo(*combo_, kSwitch, 1);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void ComboBoxTest::cleanup() { window_.reset(); }

void ComboBoxTest::selectedIndexOfWhatTheUserDid_data() {
    QTest::addColumn<int>("chosen");  // the item chosen in the list, -1: none
    QTest::addColumn<QString>("typed");  // then typed into the edit field; null: nothing typed
    QTest::addColumn<int>("expected");

    QTest::newRow("initial selection") << -1 << QString() << 1;
    QTest::newRow("chosen in the list") << 0 << QString() << 0;
    QTest::newRow("typed another text") << -1 << QStringLiteral("maybe") << -1;
    QTest::newRow("typed a number") << 0 << QStringLiteral("1") << -1;
    QTest::newRow("typed the other item's text") << -1 << QStringLiteral("Disable") << -1;
    QTest::newRow("typed the selected item's text") << -1 << QStringLiteral("Enable") << 1;
    QTest::newRow("emptied") << -1 << QStringLiteral("") << -1;
    QTest::newRow("typed, then chosen") << -2 << QString() << 0;
}

void ComboBoxTest::selectedIndexOfWhatTheUserDid() {
    QFETCH(int, chosen);
    QFETCH(QString, typed);
    QFETCH(int, expected);
    if (chosen == -2) {  // a typed text, replaced by choosing an item
        testing::typeInto(*combo_, QStringLiteral("maybe"));
        chosen = 0;
    }
    if (chosen >= 0) testing::chooseItem(*combo_, chosen);
    if (!typed.isNull()) testing::typeInto(*combo_, typed);
    QCOMPARE(selectedIndex(*combo_), expected);
}

// Qt would add the text as an item, or select the item of that text, when
// Enter is pressed or the field loses the focus (to the "Set" button, say).
void ComboBoxTest::typedTextStaysTyped_data() {
    QTest::addColumn<bool>("pressEnter");
    QTest::newRow("Enter") << true;
    QTest::newRow("focus moves on") << false;
}

void ComboBoxTest::typedTextStaysTyped() {
    QFETCH(bool, pressEnter);
    QLineEdit other(window_.get());
    other.show();
    testing::typeInto(*combo_, QStringLiteral("Disable"));
    if (pressEnter) {
        QTest::keyClick(combo_->lineEdit(), Qt::Key_Return);
    } else {
        QTest::keyClick(combo_->lineEdit(), Qt::Key_Tab);
        QTRY_VERIFY(!combo_->lineEdit()->hasFocus());
    }
    QCOMPARE(combo_->count(), 2);
    QCOMPARE(combo_->currentText(), QStringLiteral("Disable"));
    QCOMPARE(selectedIndex(*combo_), -1);
}

void ComboBoxTest::fillReplacesTheItemsInOrder() {
    fillCombo(*combo_, QStringList{"SIM Card 2", "SIM Card 3"}, 0);
    QCOMPARE(combo_->count(), 2);
    QCOMPARE(combo_->itemText(0), QStringLiteral("SIM Card 2"));
    QCOMPARE(combo_->itemText(1), QStringLiteral("SIM Card 3"));
    QCOMPARE(selectedIndex(*combo_), 0);
    QCOMPARE(combo_->currentText(), QStringLiteral("SIM Card 2"));
}

KORVANE_QTEST_MAIN(ComboBoxTest)
#include "combo_box_test.moc"
