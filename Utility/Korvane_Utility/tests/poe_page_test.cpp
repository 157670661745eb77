// The "PoE" page against the simulated board: the first visit's twelve
// queries and the texts made of them, the heading buttons, failed queries,
// and the one-second refresh that alternates between the temperatures and
// the total consumption only while the page is visible.
#include <QTest>

#include <algorithm>

#include "CDialogConfigTab6.h"
#include "support/qt_test_main.h"
#include "support/tab_click.h"
#include "support/utility_session.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::BoardState;
using korvane::sim::Frame;

namespace {

constexpr int kPage = 5;
constexpr uint8_t kPoe = 0x0B, kGet = 0x02;
constexpr uint8_t kTemperatures = 0x05, kTotal = 0x06, kPower = 0x08, kPort = 0x0C, kLink = 0x10;

Frame poeFrame(uint8_t address, std::vector<uint8_t> data = {}) { return {kPoe, kGet, address, std::move(data)}; }

// Ids of ports 1 to 8 in port order, so entry i belongs to port i + 1. They have gaps (1005, 1010,
// 1012), so they are listed and not computed.
constexpr int kPowerIds[] = {1005, 1010, 1012, 1015, 1018, 1020, 1022, 1025};
constexpr int kConsumptionIds[] = {1026, 1027, 1028, 1032, 1033, 1034, 1035, 1036};
constexpr int kLinkIds[] = {1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044};
constexpr int kBottomIds[] = {1001, 1003, 1004};

// The first visit's queries, in order.
std::vector<Frame> firstVisit() {
    // Index 0 is the power query, 1 to 8 are the port queries, and three more close the visit: 1 +
    // 8 + 3 = 12 frames. The heading button test cuts its expected frames out by these positions.
    std::vector<Frame> frames = {poeFrame(kPower)};
    for (uint8_t port = 1; port <= 8; ++port) frames.push_back(poeFrame(kPort, {port}));
    frames.insert(frames.end(), {poeFrame(kLink), poeFrame(kTemperatures), poeFrame(kTotal)});
    return frames;
}

// Looks at device and address only, and the first visit ends with the same two frames. It can tell
// a refresh from a visit's query only once the visit's requests have been cleared.
bool isRefresh(const Frame& f) {
    return f.device == kPoe && (f.address == kTemperatures || f.address == kTotal);
}

std::vector<Frame> refreshes(const std::vector<Frame>& frames) {
    std::vector<Frame> out;
    std::copy_if(frames.begin(), frames.end(), std::back_inserter(out), isRefresh);
    return out;
}

std::vector<Frame> withoutRefreshes(std::vector<Frame> frames) {
    frames.erase(std::remove_if(frames.begin(), frames.end(), isRefresh), frames.end());
    return frames;
}

// Link status bytes and their texts, one port each.
const std::pair<uint8_t, const char*> kLinkTexts[] = {
    {0x14, "Good, Class 1"},   {0x46, "Open Circuit, Class 4"}, {0x71, "Short, Over-Current"},
    {0x03, "RSIG too low, Unknow"}, {0x52, "Cpd too high, "}, {0x60, "Unknow, Class 0"},
    {0x57, ", "},              {0xAD, "RSIG too high, Class 2"},  // bits 3 and 7 mean nothing
};

void benchValues(BoardState& s) {
    // Bit 0 stands for port 1 and bit 7 for port 8, so 0x81 powers just those two.
    s.poe.powered = 0x81;
    // Unpowered ports get a draw too, so a page that showed it would fail against the expected
    // "0". With only ports 1 and 8 counted the total is 12 + 200 = 212; all eight would make 263.
    const uint8_t draw[8] = {12, 6, 7, 8, 9, 10, 11, 200};
    std::copy(std::begin(draw), std::end(draw), s.poe.draw);
    // The low three bits choose the first text and bits 4 to 6 the second. 0x46 gives 6, "Open
    // Circuit", and 4, "Class 4"; 0xAD gives 5, "RSIG too high", and 2, "Class 2", with bits 3 and
    // 7 set but ignored.
    for (size_t i = 0; i < 8; ++i) s.poe.link[i] = kLinkTexts[i].first;
    s.poe.temperature[0] = 45;
    s.poe.temperature[1] = -5;
}

class PoeSession : public UtilitySession {
public:
    // The cast is unchecked, so kPage must stay the index of the tab that holds CDialogConfigTab6.
    CDialogConfigTab6& page() { return static_cast<CDialogConfigTab6&>(window().page(kPage)); }
    QString text(int id) const { return field(kPage, id)->text(); }

    // Starts, lets "Config 1" read, then selects "PoE" and waits for its
    // first visit to end.
    bool visit() {
        start();
        if (!waitForFirstPolling()) return false;
        // Drops what "Config 1" asked, so that the requests compared later are the PoE page's own.
        clearRequests();
        clickTab(window(), kPage);
        return waitForPolling(kPage, 20000);
    }
};

QStringList texts(const PoeSession& session, std::initializer_list<int> ids) {
    QStringList out;
    for (const int id : ids) out.append(session.text(id));
    return out;
}

// Taking the array by reference keeps its length in the type: this overload accepts exactly eight
// ids, and the one above serves short lists written in place.
QStringList texts(const PoeSession& session, const int (&ids)[8]) {
    QStringList out;
    for (const int id : ids) out.append(session.text(id));
    return out;
}

QString celsius(int degrees) { return QString::number(degrees) + QChar(0x00B0) + QLatin1Char('C'); }

}  // namespace

class PoePageTest : public QObject {
    Q_OBJECT
private slots:
    void firstVisitReadsEverything();
    void headingButtonsReadTheirColumn_data();
    void headingButtonsReadTheirColumn();
    void failedQueriesShowQuestionMarks();
    void refreshAlternatesWhileVisible();
};

void PoePageTest::firstVisitReadsEverything() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    PoeSession session;
    session.board()->withState(benchValues);
    QVERIFY(session.visit());

    // Compared unfiltered, since the temperature and total frames at the end belong to the visit
    // itself.
    QCOMPARE(session.requests(), firstVisit());
    QCOMPARE(texts(session, kPowerIds), (QStringList{"Power on", "Power off", "Power off", "Power off", "Power off",
                                                     "Power off", "Power off", "Power on"}));
    // Only powered ports consume.
    QCOMPARE(texts(session, kConsumptionIds), (QStringList{"12", "0", "0", "0", "0", "0", "0", "200"}));
    for (size_t i = 0; i < 8; ++i) QCOMPARE(session.text(kLinkIds[i]), QString::fromUtf8(kLinkTexts[i].second));
    QCOMPARE(texts(session, {1001, 1003, 1004}), (QStringList{celsius(45), celsius(-5), "212"}));
    // The literal pins the degree sign independently of celsius(), which built the expected texts
    // above.
    QCOMPARE(session.text(1001), QString::fromUtf8("45\u00B0C"));
    // The page writes nothing into the status line; the tab switch emptied it.
    QCOMPARE(session.window().statusLine().text(), QString());

    // Selecting the tab again reads nothing of the first visit again.
    clickTab(session.window(), 0);
    // Cleared while another tab is shown, so what follows comes from the second selection. A
    // refresh may still fall into the 300 ms, hence the filter below.
    session.clearRequests();
    clickTab(session.window(), kPage);
    QTest::qWait(300);
    QCOMPARE(withoutRefreshes(session.requests()), std::vector<Frame>{});
}

void PoePageTest::headingButtonsReadTheirColumn_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("column");  // 0 power, 1 consumption, 2 link status
    QTest::newRow("PW") << 1002 << 0;
    QTest::newRow("Consumption") << 1007 << 1;
    QTest::newRow("Link Status") << 1014 << 2;
}

void PoePageTest::headingButtonsReadTheirColumn() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, button);
    QFETCH(int, column);
    PoeSession session;
    QVERIFY(session.visit());
    const QStringList before[] = {texts(session, kPowerIds), texts(session, kConsumptionIds),
                                  texts(session, kLinkIds)};
    // All three columns change on the board, so a column that the button should not read can give
    // itself away by showing new values.
    session.board()->withState([](BoardState& s) {
        s.poe.powered = 0xFF;
        std::fill(std::begin(s.poe.draw), std::end(s.poe.draw), uint8_t(3));
        std::fill(std::begin(s.poe.link), std::end(s.poe.link), uint8_t(0x24));
    });
    session.clearRequests();
    session.window().statusLine().setText(QStringLiteral("kept"));

    // click() runs the connected handler before it returns, so the results are checked below
    // without waiting.
    session.button(kPage, button)->click();

    const std::vector<Frame> visit = firstVisit();
    const std::vector<Frame> expected[] = {
        {poeFrame(kPower)},
        std::vector<Frame>(visit.begin() + 1, visit.begin() + 9),  // ports 1 to 8
        {poeFrame(kLink)},
    };
    QCOMPARE(withoutRefreshes(session.requests()), expected[column]);
    const QString now[] = {QStringLiteral("Power on"), QStringLiteral("3"), QStringLiteral("Good, Class 2")};
    const QStringList after[] = {texts(session, kPowerIds), texts(session, kConsumptionIds), texts(session, kLinkIds)};
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(after[c], c == column ? QStringList(8, now[c]) : before[c]);
    }
    QCOMPARE(session.window().statusLine().text(), QStringLiteral("kept"));
}

// Answers of the wrong length fail every query of the first visit; later
// the heading buttons write "?" only into their own column.
void PoePageTest::failedQueriesShowQuestionMarks() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    PoeSession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    // Injected only after "Config 1" has finished, or its queries could use up the faults. Twelve
    // faults cover the twelve queries of the visit, one each.
    session.board()->injectFault({korvane::sim::FaultKind::WrongCount}, 12);
    session.clearRequests();
    clickTab(session.window(), kPage);
    QVERIFY(QTest::qWaitFor([&session] { return session.page().PollStep() >= 12; }, 20000));
    QCOMPARE(session.requests(), firstVisit());
    // Pointers to the arrays keep the length 8 in the type, which the array overload of texts()
    // needs.
    for (const int (*ids)[8] : {&kPowerIds, &kConsumptionIds, &kLinkIds}) {
        QCOMPARE(texts(session, *ids), QStringList(8, QStringLiteral("?")));
    }
    QCOMPARE(texts(session, {1001, 1003, 1004}), QStringList(3, QStringLiteral("?")));

    // The device answers again; then eight consumption queries fail.
    session.button(kPage, 1002)->click();
    session.button(kPage, 1014)->click();
    const QStringList power = texts(session, kPowerIds), links = texts(session, kLinkIds);
    QVERIFY(!power.contains(QStringLiteral("?")));
    session.board()->injectFault({korvane::sim::FaultKind::WrongCount}, 8);
    session.button(kPage, 1007)->click();
    QCOMPARE(texts(session, kConsumptionIds), QStringList(8, QStringLiteral("?")));
    QCOMPARE(texts(session, kPowerIds), power);
    QCOMPARE(texts(session, kLinkIds), links);
}

// One refresh query per second while shown, temperatures and total in
// turn; none while hidden, and the turn goes on where it stopped.
void PoePageTest::refreshAlternatesWhileVisible() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    PoeSession session;
    QVERIFY(session.visit());
    session.clearRequests();
    session.board()->withState([](BoardState& s) {
        s.poe.temperature[0] = 50;
        s.poe.temperature[1] = -128;
        s.poe.powered = 0x01;
        s.poe.draw[0] = 77;
    });

    // Three refreshes are enough whichever kind comes first: both kinds have then been asked at
    // least once, and one has come round again.
    QVERIFY(QTest::qWaitFor([&session] { return refreshes(session.requests()).size() >= 3; }, 10000));
    std::vector<Frame> seen = refreshes(session.requests());
    QCOMPARE(session.requests(), seen);  // nothing else is read
    // Only two different frames pass the filter, so unequal neighbours mean strict alternation.
    for (size_t i = 1; i < seen.size(); ++i) QVERIFY2(seen[i] != seen[i - 1], qPrintable(QString::number(i)));
    QCOMPARE(texts(session, {1001, 1003, 1004}), (QStringList{celsius(50), celsius(-128), "77"}));

    clickTab(session.window(), 0);
    // Taken after the switch, so that a refresh sent right up to that moment still counts as the
    // last one.
    const Frame last = refreshes(session.requests()).back();
    session.clearRequests();
    QTest::qWait(2500);
    QCOMPARE(session.requests(), std::vector<Frame>{});
    // The timer stays armed while the page is hidden, so the silence over the 2.5 seconds comes
    // from ticks that ask nothing, not from a stopped timer.
    QVERIFY(session.page().IsTimerArmed(CDialogConfigTab6::kRefreshTimer));

    clickTab(session.window(), kPage);
    QVERIFY(QTest::qWaitFor([&session] { return !session.requests().empty(); }, 5000));
    // If the temperatures were asked last before hiding, the total must come first now, and the
    // other way round.
    QVERIFY(session.requests().front() != last);
    QVERIFY(isRefresh(session.requests().front()));
}

KORVANE_QTEST_MAIN(PoePageTest)
#include "poe_page_test.moc"
