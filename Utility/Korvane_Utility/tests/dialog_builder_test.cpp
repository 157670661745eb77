// Dialog templates turned into widgets: units from the dialog font, every
// control where its template puts it, named by its id, of the right kind,
// with room for its text; and the templates' own layouts hold together.
#include <QAccessible>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "dialog/dialog_builder.h"
#include "dialog/group_box.h"
#include "dialog/tab_control.h"
#include "support/qt_test_main.h"
#include "templates/templates.h"

using namespace korvane::utility;

// QVariant has to know this pointer type before addColumn and QFETCH can carry a template from a
// _data function to its test. The macro must stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(const korvane::utility::DialogTemplate*)

namespace {

// Gives the name that metaObject()->className() must report, namespace included. The comparison is
// exact, so a control built as a subclass with its own Q_OBJECT fails even though a qobject_cast
// to the base would succeed.
const char* expectedClass(ControlKind kind) {
    switch (kind) {
    case ControlKind::Label:
    case ControlKind::Icon: return "QLabel";
    case ControlKind::GroupBox: return "korvane::utility::CGroupBox";
    case ControlKind::Edit: return "QLineEdit";
    case ControlKind::DropDownCombo: return "QComboBox";
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: return "QPushButton";
    case ControlKind::ListBox: return "QListWidget";
    case ControlKind::ListView: return "QTreeWidget";
    case ControlKind::TabControl: return "korvane::utility::CTabControl";
    }
    // The switch has no default case, so a compiler that checks switches over enums can point out
    // a kind added without a class here.
    return "";
}

// The widgets of a built window, in template order (the builder creates
// them in that order as direct children).
QList<QWidget*> builtControls(QWidget& window) {
    // Direct children only, so the inner parts of a control, such as a combo box's line edit, are
    // not counted. The order is that of the window's child list, which raise() or lower() on a
    // control would change; the tests pair widget i with template entry i and depend on it.
    return window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// What a screen reader or a GUI test tool reads as the widget's name.
QString accessibleName(QWidget* widget) {
    // A null interface gives a visible marker, so a widget that has no accessibility at all is not
    // mistaken for one whose name is empty.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QStringLiteral("<none>");
}

}  // namespace

// Qt Test runs each test once per row of the slot with the same name plus _data. Four of the tests
// share one set of rows, one per template, so a template added to allTemplates() is covered by all
// of them.
class DialogBuilderTest : public QObject {
    Q_OBJECT
private slots:
    void mulDivRoundsHalvesAwayFromZero_data();
    void mulDivRoundsHalvesAwayFromZero();
    void unitsFollowTheFont();
    void buildsEveryControlOfATemplate_data();
    void buildsEveryControlOfATemplate();
    void templateControlsDoNotOverlap_data();
    void templateControlsDoNotOverlap();
    void groupFramesClearTheirControls_data();
    void groupFramesClearTheirControls();
    void groupFrameIsDrawnOnTheTitleLine();
    void everyFieldIsNamedAfterItsLabel_data();
    void everyFieldIsNamedAfterItsLabel();
    void fieldNamesOfTheTemplates_data();
    void fieldNamesOfTheTemplates();
    void repeatedLabelsTakeTheirGroupsTitle();
};

void DialogBuilderTest::mulDivRoundsHalvesAwayFromZero_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 8 << 6 << 4 << 12;
    QTest::newRow("half up") << 3 << 6 << 4 << 5;       // 4.5
    QTest::newRow("below half") << 2 << 13 << 8 << 3;   // 3.25
    QTest::newRow("just above whole") << 5 << 13 << 8 << 8;  // 8.125
    QTest::newRow("half of an odd product") << 5 << 6 << 4 << 8;  // 7.5
    // -18 / 4 is -4.5 and goes to -5, away from zero; adding a half and rounding down would give
    // -4.
    QTest::newRow("negative half") << -3 << 6 << 4 << -5;
    QTest::newRow("negative divisor") << 3 << 6 << -4 << -5;
    // A zero divisor must yield 0 and not a division fault.
    QTest::newRow("no divisor") << 3 << 6 << 0 << 0;
    // The product is 6000000000, too large for 32 bits, while the quotient fits an int again. The
    // multiplication therefore has to be done in a wider type.
    QTest::newRow("large product") << 2000000000 << 3 << 4 << 1500000000;
}

void DialogBuilderTest::mulDivRoundsHalvesAwayFromZero() {
    QFETCH(int, number);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(int, expected);
    QCOMPARE(mulDiv(number, numerator, denominator), expected);
}

void DialogBuilderTest::unitsFollowTheFont() {
    const QFont normal = dialogFontOf(kTemplate102);
    QFont large = normal;
    // pointSize() is -1 for a font sized in pixels, so doubling it works only while the dialog
    // font is given in points.
    large.setPointSize(normal.pointSize() * 2);
    const DialogBaseUnits small = baseUnitsOf(normal);
    const DialogBaseUnits big = baseUnitsOf(large);
    QVERIFY(small.x > 0 && small.y > 0);
    // A font twice the size doubles both units (give or take the rounding).
    QVERIFY2(big.x >= 2 * small.x - 2 && big.x <= 2 * small.x + 2, qPrintable(QString::number(big.x)));
    // If each unit is rounded to the nearest pixel, twice the small one can be off by 1 and the
    // big one by a half, 1.5 in all; the margin of 2 covers that.
    QVERIFY2(big.y >= 2 * small.y - 2 && big.y <= 2 * small.y + 2, qPrintable(QString::number(big.y)));
    // The vertical unit is the font's height, the horizontal one far less
    // than a line: 4 units are one average character.
    QCOMPARE(verticalPixels(8, small), QFontMetrics(normal).height());
    QVERIFY(small.x < small.y);
}

void DialogBuilderTest::buildsEveryControlOfATemplate_data() {
    QTest::addColumn<const DialogTemplate*>("dialog");
    // Rows are named by the template's id, so a failure report tells which dialog it came from.
    for (const DialogTemplate* dialog : allTemplates()) {
        QTest::newRow(qPrintable(QString::number(dialog->id))) << dialog;
    }
}

void DialogBuilderTest::buildsEveryControlOfATemplate() {
    QFETCH(const DialogTemplate*, dialog);
    QWidget window;
    buildDialog(window, *dialog);
    // The font is read after the build, so texts are measured with the font the finished window
    // really has.
    const QFontMetrics metrics(window.font());

    QCOMPARE(window.size(), dialogPixelSize(*dialog));
    QCOMPARE(window.windowTitle(), QString::fromUtf8(dialog->caption ? dialog->caption : ""));
    const QList<QWidget*> widgets = builtControls(window);
    // This must come before the loop, which indexes the widgets by template position. A failed
    // QCOMPARE leaves the test, so a missing widget cannot lead to an access past the end of the
    // list.
    QCOMPARE(widgets.size(), qsizetype(dialog->controls.size()));

    for (size_t i = 0; i < dialog->controls.size(); ++i) {
        const ControlTemplate& c = dialog->controls[i];
        QWidget* widget = widgets[qsizetype(i)];
        const QString what = QStringLiteral("control %1 \"%2\"").arg(c.id).arg(QString::fromUtf8(c.text));
        QVERIFY2(QString::fromLatin1(widget->metaObject()->className()) == QLatin1String(expectedClass(c.kind)),
                 qPrintable(what));
        // Several controls of one dialog may carry kStaticId, so it cannot serve as a name. Any
        // other id has to be unique among the window's direct children, because a lookup by object
        // name would otherwise find just the first.
        if (c.id != kStaticId) {
            QCOMPARE(widget->objectName(), QString::number(c.id));
            QCOMPARE(window.findChildren<QWidget*>(QString::number(c.id), Qt::FindDirectChildrenOnly).size(), 1);
        }
        QVERIFY2(window.rect().contains(widget->geometry()), qPrintable(what));

        const QString text = QString::fromUtf8(c.text);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // In a QDialog an auto-default button becomes the default one when it gets the focus.
            // With that off, what Enter presses depends on the template's DefPushButton alone.
            QVERIFY2(!button->autoDefault(), qPrintable(what));
            QCOMPARE(button->isDefault(), c.kind == ControlKind::DefPushButton);
            // Leaves 8 pixels for the button's edges. The text is measured as written, so an
            // ampersand marking a shortcut counts towards the width although it is not drawn.
            QVERIFY2(metrics.horizontalAdvance(text) + 8 <= widget->width(), qPrintable(what + " does not fit"));
        } else if (qobject_cast<QLabel*>(widget) != nullptr && c.kind == ControlKind::Label) {
            QCOMPARE(static_cast<QLabel*>(widget)->wordWrap(), (c.style & kWordWrap) != 0);
            if (c.style & kWordWrap) {
                // A text of several lines must fit in the label's height.
                const QRect lines = metrics.boundingRect(QRect(0, 0, widget->width(), 10000), Qt::TextWordWrap, text);
                // Wrapping breaks between words only, so a single word wider than the label makes
                // the bounding rectangle wider than the label too, and is caught here. The height
                // of 10000 given above merely keeps the measurement from being limited.
                QVERIFY2(lines.width() <= widget->width(), qPrintable(what + " does not fit"));
                QVERIFY2(lines.height() <= widget->height() + 1, qPrintable(what + " is cut off"));
            } else {
                QVERIFY2(metrics.horizontalAdvance(text) <= widget->width(), qPrintable(what + " does not fit"));
                QVERIFY2(metrics.height() <= widget->height() + 1, qPrintable(what + " is cut off"));
            }
        } else if (qobject_cast<QGroupBox*>(widget) != nullptr) {
            // The 16 pixels are for the frame line and the gaps beside the title.
            QVERIFY2(metrics.horizontalAdvance(text) + 16 <= widget->width(), qPrintable(what + " does not fit"));
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            QVERIFY(combo->isEditable());
            // Typed text must stay out of the list of choices. Qt also gives an editable combo box
            // a completer of its own, which would change the text while it is typed, so the
            // builder has to take it away.
            QCOMPARE(combo->insertPolicy(), QComboBox::NoInsert);
            QVERIFY(combo->completer() == nullptr);
            QVERIFY2(metrics.height() < widget->height(), qPrintable(what + " is cut off"));
        } else if (qobject_cast<QLineEdit*>(widget) != nullptr) {
            QVERIFY2(metrics.height() < widget->height(), qPrintable(what + " is cut off"));
        }
    }
}

void DialogBuilderTest::templateControlsDoNotOverlap_data() { buildsEveryControlOfATemplate_data(); }

// Group boxes frame other controls; every other pair of controls must be
// apart, or a coordinate in a table is wrong.
void DialogBuilderTest::templateControlsDoNotOverlap() {
    QFETCH(const DialogTemplate*, dialog);
    QWidget window;
    buildDialog(window, *dialog);
    const QList<QWidget*> widgets = builtControls(window);
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        // A group box is left out on either side of a pair, here and in the inner loop. Starting
        // the inner loop at i + 1 compares each remaining pair once.
        if (qobject_cast<QGroupBox*>(widgets[i]) != nullptr) continue;
        for (qsizetype j = i + 1; j < widgets.size(); ++j) {
            if (qobject_cast<QGroupBox*>(widgets[j]) != nullptr) continue;
            const auto& a = dialog->controls[size_t(i)];
            const auto& b = dialog->controls[size_t(j)];
            // QRect::intersects needs a shared pixel, so neighbours that merely touch pass: one 10
            // pixels wide at x 0 and another starting at x 10 do not overlap.
            QVERIFY2(!widgets[i]->geometry().intersects(widgets[j]->geometry()),
                     qPrintable(QStringLiteral("\"%1\" (%2) and \"%3\" (%4)")
                                    .arg(a.text).arg(a.id).arg(b.text).arg(b.id)));
        }
    }
}

void DialogBuilderTest::groupFramesClearTheirControls_data() { buildsEveryControlOfATemplate_data(); }

// A group's frame fills its template rectangle, with its top line through
// the title; the controls placed in the group lie inside the frame, clear
// of its lines and of the title.
void DialogBuilderTest::groupFramesClearTheirControls() {
    QFETCH(const DialogTemplate*, dialog);
    QWidget window;
    buildDialog(window, *dialog);
    const QList<QWidget*> widgets = builtControls(window);
    for (QWidget* widget : widgets) {
        auto* group = qobject_cast<CGroupBox*>(widget);
        if (group == nullptr) continue;
        // frameRect() and titleRect() are in the group's own coordinates, while the controls are
        // its siblings, placed in window coordinates. Both rectangles are moved by the group's
        // position before they are compared.
        const QRect frame = group->frameRect().translated(group->pos());
        QVERIFY(group->rect().contains(group->frameRect()));
        // Together with the next check this allows the line one pixel above or below the middle of
        // the title: for a middle at 7, rows 6 to 8 pass.
        QVERIFY(group->frameRect().top() < group->titleRect().center().y() + 2);
        QVERIFY(group->frameRect().top() > group->titleRect().center().y() - 2);
        const QRect inside = frame.adjusted(2, 2, -2, -2);
        const QRect title = group->titleRect().translated(group->pos());
        for (QWidget* other : widgets) {
            if (other == group || qobject_cast<CGroupBox*>(other) != nullptr) continue;
            // Controls are not children of their group, so overlap decides which belong to it. One
            // that sticks out halfway counts as well and then fails the check against the inside.
            if (!group->geometry().intersects(other->geometry())) continue;
            const QString what = QStringLiteral("%1 in \"%2\"").arg(other->objectName(), group->title());
            QVERIFY2(inside.contains(other->geometry()), qPrintable(what + " touches the frame"));
            QVERIFY2(!title.intersects(other->geometry()), qPrintable(what + " covers the title"));
        }
    }
}

// The frame's top line is where frameRect() says, right of the title.
void DialogBuilderTest::groupFrameIsDrawnOnTheTitleLine() {
    QWidget window;
    window.setFont(dialogFontOf(kTemplate102));
    CGroupBox group(QStringLiteral("System"), &window);
    // The size matters to the probes below: column 100 has to lie right of the short title, and
    // the point (100, 40) in the empty middle of the frame.
    group.setGeometry(0, 0, 200, 80);
    const QImage image = group.grab().toImage();
    // Pixel positions equal widget coordinates only at a device pixel ratio of 1, which the
    // comparison with frameRect() relies on.
    const QRgb background = image.pixel(100, 40);
    int firstDrawn = -1;
    // Walks down one column until a pixel differs from the background. If nothing is drawn there,
    // the result stays -1 and the comparison fails.
    for (int y = 0; y < image.height() && firstDrawn < 0; ++y) {
        if (image.pixel(100, y) != background) firstDrawn = y;
    }
    QCOMPARE(firstDrawn, group.frameRect().top());
    QVERIFY(group.frameRect().top() < group.titleRect().bottom());
    // The line leaves a gap for the title.
    QCOMPARE(image.pixel(group.titleRect().left() + 1, firstDrawn), background);
}

void DialogBuilderTest::everyFieldIsNamedAfterItsLabel_data() { buildsEveryControlOfATemplate_data(); }

// Every field is named by the text it follows, whatever a drop-down shows,
// and no two fields of a page that different texts name share a name. The
// main window's status line has no text before it.
void DialogBuilderTest::everyFieldIsNamedAfterItsLabel() {
    QFETCH(const DialogTemplate*, dialog);
    QWidget window;
    buildDialog(window, *dialog);
    const QList<QWidget*> widgets = builtControls(window);
    QMap<QString, QString> textOfName;  // each name and the label text it came from
    QString text;  // the text the last label, button or group box had
    for (size_t i = 0; i < dialog->controls.size(); ++i) {
        const ControlTemplate& c = dialog->controls[i];
        QWidget* widget = widgets[qsizetype(i)];
        const bool field = c.kind == ControlKind::Edit || c.kind == ControlKind::DropDownCombo;
        if (!field) {
            // Any control that is not a field replaces the text, even with an empty one. Fields
            // that follow each other directly keep the same text, as in a row of several edits
            // after one label.
            text = QString::fromUtf8(c.text);
            continue;
        }
        // The choices are added after the build so that the box shows a current text; a name taken
        // from that text instead of the label would fail below.
        if (auto* combo = qobject_cast<QComboBox*>(widget)) combo->addItems({"Enable", "Disable"});
        const QString name = accessibleName(widget);
        const QString what = QStringLiteral("field %1 after \"%2\"").arg(c.id).arg(text);
        if (dialog == &kTemplate102 && c.id == 1001) {
            QCOMPARE(name, QString());
            continue;
        }
        QString label = text;
        label.remove(QLatin1Char(':'));
        label = label.trimmed();
        // The ending is accepted too, because a label repeated on a page gets its group's title in
        // front: "Port A Enable" ends with " Enable".
        QVERIFY2(!label.isEmpty() && (name == label || name.endsWith(QLatin1Char(' ') + label)),
                 qPrintable(what + " is named \"" + name + "\""));
        // A name not seen before falls back to the current text and passes. A known name passes
        // only if it came from the same text, so fields in one row may share a name while fields
        // with different labels may not.
        QVERIFY2(textOfName.value(name, text) == text, qPrintable(what + ": \"" + name + "\" is taken"));
        textOfName[name] = text;
    }
}

void DialogBuilderTest::fieldNamesOfTheTemplates_data() {
    QTest::addColumn<const DialogTemplate*>("dialog");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("buddy");  // the label's buddy
    QTest::newRow("WWAN 1 state") << &kTemplate129 << 1010 << "WWAN 1" << true;
    // A QLabel has one buddy at most, so a second field after the same label gets its name without
    // being the buddy.
    QTest::newRow("WWAN 1 choice") << &kTemplate129 << 1006 << "WWAN 1" << false;
    QTest::newRow("no label: the group") << &kTemplate129 << 1046 << "SIM Card" << false;
    QTest::newRow("brackets") << &kTemplate133 << 1034 << "Threshold (Low)" << true;
    QTest::newRow("after a button") << &kTemplate132 << 1003 << "Write G-Sensor Data" << false;
    QTest::newRow("third of a row") << &kTemplate134 << 1037 << "Port 1" << false;
    QTest::newRow("two lines down") << &kTemplate131 << 1023 << "Sec" << false;
}

void DialogBuilderTest::fieldNamesOfTheTemplates() {
    QFETCH(const DialogTemplate*, dialog);
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(bool, buddy);
    QWidget window;
    buildDialog(window, *dialog);
    QWidget* field = window.findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
    QVERIFY(field != nullptr);
    QCOMPARE(accessibleName(field), name);
    // The focus in an editable combo box is in its inner line edit, so that widget needs the name
    // as well as the box around it.
    if (auto* combo = qobject_cast<QComboBox*>(field)) QCOMPARE(accessibleName(combo->lineEdit()), name);
    bool isBuddy = false;
    for (QLabel* label : window.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        isBuddy = isBuddy || label->buddy() == field;
    QCOMPARE(isBuddy, buddy);
}

// Two groups with the same labels: the group's title tells their fields
// apart; a label of its own keeps its plain name.
void DialogBuilderTest::repeatedLabelsTakeTheirGroupsTitle() {
    using K = ControlKind;
    // The numbers after each text are x, y, width and height. Port A covers rows 0 to 40 and Port
    // B rows 50 to 90, each with an "&Enable :" label; "Speed:" occurs once, inside Port B, and
    // "Mode" at x 120 lies outside both groups.
    static constexpr ControlTemplate kControls[] = {
        {kStaticId, K::GroupBox, "Port A", 0, 0, 100, 40},
        {kStaticId, K::Label, "&Enable :", 5, 10, 30, 8},
        {1, K::DropDownCombo, "", 40, 10, 40, 50},
        {kStaticId, K::GroupBox, "Port B", 0, 50, 100, 40},
        {kStaticId, K::Label, "&Enable :", 5, 60, 30, 8},
        {2, K::DropDownCombo, "", 40, 60, 40, 50},
        {kStaticId, K::Label, "Speed:", 5, 80, 30, 8},
        {3, K::Edit, "", 40, 78, 40, 12},
        {kStaticId, K::Label, "Mode", 120, 10, 30, 8},
        {4, K::Edit, "", 150, 10, 40, 12},
    };
    static constexpr DialogTemplate kDialog = {1, 200, 100, nullptr, kShellDialogFont, kControls};
    QWidget window;
    buildDialog(window, kDialog);
    // The ampersand and the colon with its blank are dropped, leaving "Enable". As that occurs
    // twice, each field takes the title of the group around it, while Speed and Mode below stay as
    // they are.
    QCOMPARE(accessibleName(controlOf<QComboBox>(window, 1)), QStringLiteral("Port A Enable"));
    QCOMPARE(accessibleName(controlOf<QComboBox>(window, 2)), QStringLiteral("Port B Enable"));
    QCOMPARE(accessibleName(controlOf<QLineEdit>(window, 3)), QStringLiteral("Speed"));
    QCOMPARE(accessibleName(controlOf<QLineEdit>(window, 4)), QStringLiteral("Mode"));
}

KORVANE_QTEST_MAIN(DialogBuilderTest)
#include "dialog_builder_test.moc"
