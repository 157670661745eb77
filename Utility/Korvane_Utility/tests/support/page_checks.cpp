/*
 * Drives a configuration page through its tab, combo boxes and buttons and compares its fields and
 * the board's request log with expected values. A set case runs in a fixed order: prepare choices
 * and marker texts, inject faults, click, then compare requests, status line and fields. The log
 * is cleared just before the action under test, so it can be compared whole. A failing QVERIFY or
 * QCOMPARE returns only from the helper it stands in, and the calling code goes on.
 */
#include "support/page_checks.h"

#include <QLineEdit>

#include "support/tab_click.h"

namespace korvane::utility::testing {

void verifyFields(const UtilitySession& session, int pageIndex, const Fields& fields) {
    for (const auto& [id, text] : fields) {
        const QString shown = session.field(pageIndex, id)->text();
        QVERIFY2(shown == QString::fromUtf8(text), qPrintable(QStringLiteral("%1: \"%2\"").arg(id).arg(shown)));
    }
}

QStringList comboItems(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i) texts.append(combo.itemText(i));
    return texts;
}

// Compares only the leading items with first, but the number of items exactly. selected must be a
// valid index, since its text is looked up too.
void verifyCombo(const UtilitySession& session, int pageIndex, int id, const QStringList& first, int count,
                 int selected) {
    const QComboBox* combo = session.combo(pageIndex, id);
    QVERIFY2(combo != nullptr, qPrintable(QString::number(id)));
    const QStringList texts = comboItems(*combo);
    QCOMPARE(texts.size(), count);
    QCOMPARE(texts.mid(0, first.size()), first);
    QCOMPARE(combo->currentIndex(), selected);
    QCOMPARE(combo->currentText(), texts[selected]);
}

void showPage(UtilitySession& session, int pageIndex) {
    if (session.window().tabControl().currentSelection() != pageIndex) clickTab(session.window(), pageIndex);
    QVERIFY(session.waitForPolling(pageIndex));
}

void verifyPollsOnceOnTheFirstSelection(UtilitySession& session, int pageIndex,
                                        const std::vector<sim::Frame>& sequence, const Fields& fields) {
    // The page must not have been selected earlier in this session, or its one automatic reading
    // would already be over.
    QVERIFY(!session.pollingPage(pageIndex).IsPollingStarted());
    session.clearRequests();

    clickTab(session.window(), pageIndex);
    QVERIFY(session.waitForPolling(pageIndex));
    QCOMPARE(session.requests(), sequence);
    verifyFields(session, pageIndex, fields);

    // Selected again later, it shows what it read then.
    clickTab(session.window(), 0);
    clickTab(session.window(), pageIndex);
    QTest::qWait(400);
    // The log was not cleared since the first selection, so an unchanged sequence proves that
    // neither tab switch caused another query.
    QCOMPARE(session.requests(), sequence);
    QCOMPARE(session.window().tabControl().currentSelection(), pageIndex);
}

void addGroupRows(std::span<const FieldGroup> groups) {
    QTest::addColumn<int>("group");
    for (size_t i = 0; i < groups.size(); ++i) {
        QTest::newRow(qPrintable(QStringLiteral("address 0x%1").arg(groups[i].first, 2, 16, QLatin1Char('0'))))
            << int(i);
    }
}

void verifyOnlyGroupFails(UtilitySession& session, int pageIndex, std::span<const FieldGroup> groups,
                          uint8_t address) {
    for (const auto& [otherAddress, fields] : groups) {
        for (int id : fields) {
            const bool shouldFail = otherAddress == address;
            const QString shown = session.field(pageIndex, id)->text();
            // Checks both directions: fields of the given address must show "?", and fields of the
            // other groups must not.
            QVERIFY2((shown == QStringLiteral("?")) == shouldFail,
                     qPrintable(QStringLiteral("%1: \"%2\"").arg(id).arg(shown)));
        }
    }
}

void chooseAll(UtilitySession& session, int pageIndex, const std::vector<Choice>& choices) {
    for (const Choice& choice : choices) {
        QComboBox& combo = *session.combo(pageIndex, choice.combo);
        chooseItem(combo, choice.index);
        // Typed after the item is chosen, because choosing an item would replace the typed text.
        if (choice.typed != nullptr) typeInto(combo, QString::fromUtf8(choice.typed));
    }
}

void prepareSetClick(UtilitySession& session, int pageIndex, const std::vector<Choice>& choices,
                     const std::vector<int>& group) {
    chooseAll(session, pageIndex, choices);
    // The marker lets verifySetOutcome tell an untouched field from one that was read back.
    for (int id : group) session.field(pageIndex, id)->setText(QStringLiteral("old"));
    session.window().statusLine().setText(QStringLiteral("before"));
    session.clearRequests();
}

void verifySetOutcome(UtilitySession& session, int pageIndex, const char* status,
                      const std::vector<int>& group, const Fields& readBack) {
    QCOMPARE(session.window().statusLine().text(), QString::fromUtf8(status));
    // An empty readBack means that nothing may be read back, so the group must still show the
    // marker "old".
    if (readBack.empty()) {
        for (int id : group) QCOMPARE(session.field(pageIndex, id)->text(), QStringLiteral("old"));
    } else {
        verifyFields(session, pageIndex, readBack);
    }
}

void runSetCase(UtilitySession& session, int pageIndex, const SetCase& c) {
    prepareSetClick(session, pageIndex, c.choices, c.group);
    // Injected after the preparation and right before the click, so the faults are there for the
    // click's own queries.
    for (const sim::Fault& fault : c.faults) session.board()->injectFault(fault);

    QTest::mouseClick(session.button(pageIndex, c.button), Qt::LeftButton);

    QCOMPARE(session.requests(), c.wire);
    verifySetOutcome(session, pageIndex, c.status, c.group, c.readBack);
    session.board()->clearFaults();
}

}  // namespace korvane::utility::testing
