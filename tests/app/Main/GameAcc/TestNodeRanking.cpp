// How the zone and node window turns probe results into delays and ranks the nodes: nodes by their
// key (game delay, else node delay), fixed nodes first, and a node without a measurement (no answer,
// or a failed probe's delay of 0 or below) ranking as a node of 10000 ms.
#include "AppTestMain.h"
#include "Main/GameAcc/NodeRanking.h"

#include <QTest>

namespace {

// An empty delay and a delay of 0 are different inputs: empty means the node gave no answer, 0
// that its probe failed. A row has to name the one it means.
KVNodeInfoModel node(const QString& ip, std::optional<double> nodeDelay, std::optional<double> gameDelay = {},
                     const QString& source = QStringLiteral("auto"))
{
    KVNodeInfoModel n;
    n.public_ip = ip;
    n.nodeDelay = nodeDelay;
    n.gameDelay = gameDelay;
    n.node_source = source;
    return n;
}

QStringList order(const QList<KVNodeInfoModel>& nodes)
{
    QStringList ips;
    for (const KVNodeInfoModel& n : nodes) {
        ips.append(n.public_ip);
    }
    return ips;
}

} // namespace

class TestNodeRanking : public QObject {
    Q_OBJECT
private slots:
    void ranking_data()
    {
        QTest::addColumn<QList<KVNodeInfoModel>>("nodes");
        QTest::addColumn<QStringList>("expected");
        // The keys are 35, 12 and 10001: "b" ranks by its game delay of 12, although its node
        // delay of 50 is worse than that of "a".
        QTest::newRow("by key, game delay first")
            << QList<KVNodeInfoModel>{node("a", 35), node("b", 50, 12), node("c", 10001)} << QStringList{"b", "a", "c"};
        QTest::newRow("unmeasured as 10000 ms: after 35, before 10001")
            << QList<KVNodeInfoModel>{node("35", 35), node("none", std::nullopt), node("12", 12), node("10001", 10001)}
            << QStringList{"12", "35", "none", "10001"};
        // All three keys come to 10000, so only a stable sort keeps the given order.
        QTest::newRow("unmeasured and exactly 10000 ms: the server's order")
            << QList<KVNodeInfoModel>{node("none", std::nullopt), node("10000", 10000), node("zero", 0)}
            << QStringList{"none", "10000", "zero"};
        // The keys are 10000, 10000, 900 and 12000. Sorted by the raw numbers, -1 and 0 would come
        // first.
        QTest::newRow("failed probes (0 and below) never lead")
            << QList<KVNodeInfoModel>{node("zero", 0), node("minus", -1), node("measured", 900), node("slow", 12000)}
            << QStringList{"measured", "zero", "minus", "slow"};
        // Taken as it stands, -40 would lead the list. The node has to land between 20 and 10500
        // instead.
        QTest::newRow("a game delay not above 0 is no measurement")
            << QList<KVNodeInfoModel>{node("negative game", 30, -40), node("slow", 10500), node("fast", 20)}
            << QStringList{"fast", "negative game", "slow"};
        // "fixslow" counts as 10000 and still precedes the 5 ms node. Within the fixed nodes the
        // key decides, 80 before 10000.
        QTest::newRow("fixed nodes first, even unanswered")
            << QList<KVNodeInfoModel>{node("fast", 5), node("fixslow", 0, std::nullopt, "fix"),
                                      node("fix", 80, {}, "fix")}
            << QStringList{"fix", "fixslow", "fast"};
        // Rounded to whole milliseconds, 0.3 would become 0 and pass for a failed probe, and 0.8
        // and 1.2 would tie at 1.
        QTest::newRow("below a millisecond: measured, and finer than whole milliseconds")
            << QList<KVNodeInfoModel>{node("none", std::nullopt), node("slower", 0.8), node("near", 0.3),
                                      node("far", 1.2)}
            << QStringList{"near", "slower", "far", "none"};
        // The key of "z" is its game delay of 20, so it ties with the others. Its node delay of 10
        // would have put it first.
        QTest::newRow("equal keys keep the server's order")
            << QList<KVNodeInfoModel>{node("x", 20), node("y", 20), node("z", 10, 20)} << QStringList{"x", "y", "z"};
    }
    void ranking()
    {
        QFETCH(QList<KVNodeInfoModel>, nodes);
        QFETCH(QStringList, expected);
        QCOMPARE(order(NodeRanking::rank(nodes)), expected);
    }

    void probeResults_data()
    {
        QTest::addColumn<double>("delay");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<std::optional<double>>("gameDelay");
        // The area "hk" is listed twice, so the rows also show that the first entry counts.
        const QByteArray areas = R"({"data":1,"delay":[{"area":"hk","delay":25},{"area":"tokyo","delay":60},
                                     {"area":"hk","delay":99}]})";
        // The game delay is the probe's delay plus the area's: 40 + 25 = 65. The second "hk" entry
        // would give 139.
        QTest::newRow("entry of the zone's area") << 40.0 << areas << "hk" << std::optional<double>(65);
        QTest::newRow("below a millisecond") << 0.25 << areas << "hk" << std::optional<double>(25.25);
        QTest::newRow("default area: none") << 40.0 << areas << "default" << std::optional<double>();
        QTest::newRow("no entry for the area") << 40.0 << areas << "seoul" << std::optional<double>();
        QTest::newRow("answer not json") << 40.0 << QByteArray("xx") << "hk" << std::optional<double>();
        // The area has an entry, but a failed probe has no delay to add it to.
        QTest::newRow("failed probe") << 0.0 << areas << "hk" << std::optional<double>();
    }
    void probeResults()
    {
        QFETCH(double, delay);
        QFETCH(QByteArray, answer);
        QFETCH(QString, flag);
        QFETCH(std::optional<double>, gameDelay);
        // The node starts with an old game delay of 999, so the rows that expect none show that it
        // is cleared and not merely left alone.
        KVNodeInfoModel n = node("a", std::nullopt, 999);
        NodeRanking::applyPingResult(n, delay, answer, flag);
        // A failed probe is stored as 0, not as an empty delay.
        QCOMPARE(n.nodeDelay, std::optional<double>(delay));
        QCOMPARE(n.gameDelay, gameDelay);
    }

    void preselection()
    {
        const QList<KVNodeInfoModel> ranked{node("a", 1), node("b", 2)};
        // The node sought has a delay of 0 and the ranked one a delay of 2, so the match can't
        // rest on the delay.
        QCOMPARE(NodeRanking::preselectedIndex(ranked, node("b", 0)), 1);
        // A node that is no longer listed falls back to the best ranked one, index 0, as does
        // having no earlier node at all.
        QCOMPARE(NodeRanking::preselectedIndex(ranked, node("gone", 0)), 0);
        QCOMPARE(NodeRanking::preselectedIndex(ranked, std::nullopt), 0);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestNodeRanking)
#include "TestNodeRanking.moc"
