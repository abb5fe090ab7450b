// The rows of the zone and node window and of the node panel: delay texts and colours by quality,
// the quality icon's levels, the server rows with their second-level zones, the history row and the
// tip bubble, and how every row takes the pointer (hover on entry, off on exit, a press to its handler
// or, without one, on to the list).
#include "AppTestMain.h"
#include "ElisionChecks.h"
#include "Main/AppAcc/Views/AccServerNodeListCellView.h"
#include "Main/GameAcc/Views/KVHistroyNodeCell.h"
#include "Main/GameAcc/Views/KVNodeItemCell.h"
#include "Main/GameAcc/Views/KVServerItemCell.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QApplication>
#include <QDateTime>
#include <QEnterEvent>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// The list a row sits in: counts the presses that reach it.
class RowList : public QWidget {
public:
    // The test clicks on the row alone, so this counts the presses the row has let through.
    int presses = 0;

protected:
    // Qt hands a mouse press on to the parent widget only when the child ignores it. A row that
    // accepts the press therefore leaves the count as it is.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

using RowMaker = std::function<HoverCell*(QWidget* list)>;

// None of the second-level zones is hot. Unfolded, the zone is 40 + 3 × 30 = 130 points high,
// which the highlight tests rely on.
GameZoneInfo threeSecondLevelZones()
{
    return GameZoneInfo::fromJson(
        QJsonObject{{"acct_id", 1},
                    {"name", "国际服"},
                    {"second_zone", QJsonArray{QJsonObject{{"acct_id", 2}, {"name", "东京"}},
                                               QJsonObject{{"acct_id", 3}, {"name", "首尔"}},
                                               QJsonObject{{"acct_id", 4}, {"name", "新加坡"}}}}});
}

} // namespace

// Test data travels as a QVariant, so the function type is declared to Qt's type system. The macro
// specialises a Qt template and has to stand outside any namespace.
Q_DECLARE_METATYPE(RowMaker)

class TestKVNodeItemCell : public QObject {
    Q_OBJECT
private slots:
    // The colour belongs to the game delay: green up to 100, orange from 101 to 199, red from 200
    // and for a timeout. The rows sit on both sides of each bound.
    void delayLooks_data()
    {
        QTest::addColumn<std::optional<double>>("nodeDelay");
        QTest::addColumn<std::optional<double>>("gameDelay");
        QTest::addColumn<QString>("nodeText");
        QTest::addColumn<QString>("gameText");
        QTest::addColumn<QString>("gameColor");
        using D = std::optional<double>;
        // An empty game delay reads as a timeout here because the node itself failed. Compare the
        // next row, where the node answered.
        QTest::newRow("no answer") << D(0) << D() << "超时"
                                   << "超时"
                                   << "#ff5b5b";
        // With a node delay but no game delay the row shows the smart line text in green, not a
        // timeout.
        QTest::newRow("node only") << D(45) << D() << "45ms"
                                   << "智能专线"
                                   << "#36d179";
        // A delay below a millisecond keeps one decimal. As a whole number it would read 0ms, and
        // 0 stands for a failed probe.
        QTest::newRow("below a millisecond") << D(0.42) << D(0.42) << "0.4ms"
                                             << "0.4ms"
                                             << "#36d179";
        QTest::newRow("100") << D(45) << D(100) << "45ms"
                             << "100ms"
                             << "#36d179";
        QTest::newRow("101") << D(45) << D(101) << "45ms"
                             << "101ms"
                             << "#ff9f15";
        QTest::newRow("199") << D(45) << D(199) << "45ms"
                             << "199ms"
                             << "#ff9f15";
        QTest::newRow("200") << D(45) << D(200) << "45ms"
                             << "200ms"
                             << "#ff5b5b";
        // A game delay that is present but 0 is a timeout, whereas an empty one beside the same
        // node delay is the smart line.
        QTest::newRow("game 0") << D(45) << D(0) << "45ms"
                                << "超时"
                                << "#ff5b5b";
        QTest::newRow("game -1") << D() << D(-1) << "超时"
                                 << "超时"
                                 << "#ff5b5b";
    }
    void delayLooks()
    {
        QFETCH(std::optional<double>, nodeDelay);
        QFETCH(std::optional<double>, gameDelay);
        QFETCH(QString, nodeText);
        QFETCH(QString, gameText);
        QFETCH(QString, gameColor);
        KVNodeInfoModel node;
        node.host_name = QStringLiteral("香港节点-1");
        node.nodeDelay = nodeDelay;
        node.gameDelay = gameDelay;
        KVNodeItemCell cell;
        cell.configure(node);
        QCOMPARE(cell.nodeDelayLabel()->text(), nodeText);
        QCOMPARE(cell.gameDelayLabel()->text(), gameText);
        QCOMPARE(ViewStyle::textColor(cell.gameDelayLabel()).name(), gameColor);
        // The explaining tooltip belongs to the smart line text alone. The other texts must leave
        // it empty.
        QCOMPARE(cell.gameDelayLabel()->toolTip(), gameText == "智能专线" ? "智能计算最快专线通道" : "");
        QCOMPARE(cell.nodeLabel()->toolTip(), "香港节点-1");
        // selectStatus is a plain field, so updateStyle() has to be called for the row to show it.
        cell.selectStatus = true;
        cell.updateStyle();
        QCOMPARE(ViewStyle::textColor(cell.nodeDelayLabel()).name(), "#ffffff"); // takes the name's colour
        // The highlight shows for a chosen row too, though no pointer has entered it.
        QVERIFY(cell.hoverViewShown());
    }

    // The name as wide as its text and 5 more (up to 275 before the right edge, the marker
    // included), the accelerating marker 5 after it, and each delay at its own offset from the right
    // edge whatever its text and the name's.
    void nodeRowPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accing");
        QTest::addColumn<std::optional<double>>("nodeDelay");
        QTest::addColumn<std::optional<double>>("gameDelay");
        using D = std::optional<double>;
        QTest::newRow("short name") << "香港-1" << true << D(5) << D(38);
        QTest::newRow("long name, marker")
            << "香港节点-12345-234-548489494994499-广州电信专线" << true << D(245) << D(1200);
        QTest::newRow("long name, no marker")
            << "香港节点-12345-234-548489494994499-广州电信专线" << false << D(0) << D();
        QTest::newRow("middle name, smart line") << "东京节点-2" << false << D(45) << D();
    }
    void nodeRowPlaces()
    {
        QFETCH(QString, name);
        QFETCH(bool, accing);
        QFETCH(std::optional<double>, nodeDelay);
        QFETCH(std::optional<double>, gameDelay);
        const int width = 520;
        KVNodeItemCell row;
        row.resize(width, row.height());
        row.show();
        KVNodeInfoModel node;
        node.host_name = name;
        node.nodeDelay = nodeDelay;
        node.gameDelay = gameDelay;
        row.configure(node); // as the table does: configured, then the marker set
        // The marker takes 5 + 14 points from the name, so a change of its visibility has to place
        // the name anew. The geometry is read right afterwards, with no wait for the event loop.
        row.accingBg()->setVisible(accing);
        const QRect label = row.nodeLabel()->geometry();
        const QRect marker = row.accingBg()->geometry();
        QCOMPARE(label.left(), 40);
        // At a width of 520 the name may reach 520 - 275 = 245, or 226 with the marker and its
        // gap.
        const int limit = width - 275 - (accing ? 5 + 14 : 0);
        // The text's width can be a fraction while the label has whole points. Rounded down, the
        // label would be too narrow for its own text.
        const int textWidth =
            static_cast<int>(std::ceil(QFontMetricsF(row.nodeLabel()->font()).horizontalAdvance(name)));
        // QRect::right() is the last point inside, so 1 is added to get the edge. A text 50 wide
        // ends at 40 + 50 + 5 = 95, and a long one stops at the limit.
        QCOMPARE(label.right() + 1, std::min(40 + textWidth + 5, limit));
        if (accing) {
            QCOMPARE(marker.left(), label.right() + 1 + 5);
            QCOMPARE(marker.size(), QSize(14, 14));
            // For a name cut at 226 the marker ends at 226 + 5 + 14 = 245, exactly on the bound.
            QVERIFY(marker.right() + 1 <= width - 275);
        }
        // An empty result means no fault was found. Otherwise the text returned becomes the
        // failure message.
        QVERIFY2(elisionFault(row.nodeLabel(), name).isEmpty(), qPrintable(elisionFault(row.nodeLabel(), name)));
        // Both delays are held by their right edges, here 306 and 480, so a longer text grows to
        // the left.
        QCOMPARE(row.nodeDelayLabel()->geometry().right() + 1, width - 214);
        QCOMPARE(row.gameDelayLabel()->geometry().right() + 1, width - 40);
        for (QLabel* delay : {row.nodeDelayLabel(), row.gameDelayLabel()}) {
            QVERIFY(delay->width() >= delay->sizeHint().width()); // the whole text
            // One point of tolerance, since the centre of a rectangle with an even height is
            // rounded to a whole point.
            QVERIFY(std::abs(delay->geometry().center().y() - row.rect().center().y()) <= 1);
        }
    }

    // Three steps: above 0 up to 200, up to 300, and beyond. These bounds differ from the 100 and
    // 200 of the delay text's colours.
    void qualityLevels_data()
    {
        QTest::addColumn<double>("delay");
        QTest::addColumn<QString>("image");
        QTest::newRow("0") << 0.0 << "icon_acc_loading_icon";
        // Cut to a whole number, 0.3 would be 0 and show the loading picture for a node that has
        // answered.
        QTest::newRow("0.3") << 0.3 << "icon_acc_node_quality_level_three";
        QTest::newRow("150") << 150.0 << "icon_acc_node_quality_level_three";
        QTest::newRow("200") << 200.0 << "icon_acc_node_quality_level_three";
        QTest::newRow("201") << 201.0 << "icon_acc_node_quality_level_two";
        QTest::newRow("300") << 300.0 << "icon_acc_node_quality_level_two";
        QTest::newRow("301") << 301.0 << "icon_acc_node_quality_level_one";
    }
    void qualityLevels()
    {
        QFETCH(double, delay);
        QFETCH(QString, image);
        AccNodeQualityView quality;
        quality.updateQuality(delay);
        QCOMPARE(quality.imageName(), image);
        // The icon turns only while it shows the loading picture. Any measured delay must stop it.
        QCOMPARE(quality.spinning(), delay <= 0);
    }

    void serverRows()
    {
        GameZoneInfo zone = GameZoneInfo::fromJson(
            QJsonObject{{"acct_id", 1},
                        {"name", "国际服"},
                        {"is_hot", 1},
                        {"second_zone", QJsonArray{QJsonObject{{"acct_id", 2}, {"name", "东京"}},
                                                   QJsonObject{{"acct_id", 3}, {"name", "首尔"}},
                                                   QJsonObject{{"acct_id", 4}, {"name", "新加坡"}, {"is_hot", 1}}}}});
        KVServerItemCell row;
        // The row gets a pointer and later writes the choice back through it, so the zone has to
        // stay alive while the row uses it.
        row.configure(&zone);
        QCOMPARE(KVServerItemCell::rowHeight(zone), 40);
        QVERIFY(row.secondRows().isEmpty()); // folded
        QVERIFY(!row.unfolderIcon()->isHidden());
        // The unfolded state and the choice live in the zone, not in the row. configure() is
        // called again to read them and build the second-level rows.
        zone.unfold = true;
        zone.selectSecondIndex = 1;
        row.configure(&zone);
        // The row's own 40 points and 30 for each of the three second-level zones.
        QCOMPARE(KVServerItemCell::rowHeight(zone), 130);
        QCOMPARE(row.secondRows().size(), 3);
        // The index counts from 0, so 1 is the second of the three rows.
        QVERIFY(row.secondRows().at(1)->selectStatus);
        QCOMPARE(row.secondRows().at(2)->hoverRadius(), 8); // only the last row closes the box
        QCOMPARE(row.secondRows().at(0)->hoverRadius(), 0);
        QVERIFY(row.secondRows().at(0)->hotIcon()->isHidden());
        int changes = 0;
        row.updateSelectedCallback = [&changes]() { ++changes; };
        row.selectSecond(1); // the chosen one again: nothing
        // Neither the index already chosen nor one below 0 may report a change or alter the zone.
        row.selectSecond(-1);
        QCOMPARE(changes, 0);
        row.selectSecond(2);
        QCOMPARE(changes, 1);
        // The choice lands in the caller's zone, where the next configure() finds it.
        QCOMPARE(zone.selectSecondIndex, 2);

        GameZoneInfo plain = GameZoneInfo::fromJson(QJsonObject{{"acct_id", 9}, {"name", "亚服"}});
        // Unfolding has no effect on a zone without second-level zones: no arrow, and a height of
        // 40. The row is reused on purpose, so the arrow and hot mark of the zone before have to
        // go.
        plain.unfold = true;
        row.configure(&plain);
        QVERIFY(row.unfolderIcon()->isHidden());
        QVERIFY(row.hotIcon()->isHidden());
        QCOMPARE(KVServerItemCell::rowHeight(plain), 40);
    }

    // Every row's highlight keeps to the row at the size the list gives it after the row was drawn.
    void highlightsSpanTheirRows_data()
    {
        // The number picks the branch in highlightsSpanTheirRows() that builds the row. The two
        // tables have to be changed together, as an unknown number ends up as a node row.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("highlight"); // at 420 points wide
        QTest::newRow("server") << 0 << QRect(0, 0, 420, 40);
        // The zone's whole box, its second-level rows included.
        QTest::newRow("unfolded server") << 4 << QRect(0, 0, 420, 130);
        QTest::newRow("second-level zone") << 1 << QRect(0, 0, 420, 30);
        // The highlight leaves 2 points free above it and spans the full width.
        QTest::newRow("history") << 2 << QRect(0, 2, 420, 32);
        // Inset by 24 on both sides: 420 - 2 × 24 = 372.
        QTest::newRow("node") << 3 << QRect(24, 3, 372, 40);
    }
    void highlightsSpanTheirRows()
    {
        QFETCH(int, kind);
        QFETCH(QRect, highlight);
        GameZoneInfo zone = GameZoneInfo::fromJson(QJsonObject{{"acct_id", 1}, {"name", "亚服"}});
        // Declared after the zone, so the row is destroyed before the zone it points to.
        std::unique_ptr<HoverCell> row;
        // This points at a view of the row and is not owned here. HoverCell is the common type for
        // the steps below, so each branch fetches the view while the exact type is known.
        QWidget* shown = nullptr;
        if (kind == 4) {
            zone = threeSecondLevelZones();
            zone.unfold = true;
        }
        if (kind == 0 || kind == 4) {
            auto* server = new KVServerItemCell;
            server->configure(&zone);
            server->selectStatus = true;
            shown = server->hoverView();
            row.reset(server);
        } else if (kind == 1) {
            auto* second = new KVSecondServerItemCell;
            second->configure(zone, true);
            second->selectStatus = true;
            shown = second->hoverView();
            row.reset(second);
        } else if (kind == 2) {
            auto* history = new KVHistroyNodeCell;
            history->selectStatus = true;
            shown = history->hoverView();
            row.reset(history);
        } else {
            auto* node = new KVNodeItemCell;
            node->selectStatus = true;
            shown = node->hoverView();
            row.reset(node);
        }
        row->updateStyle(); // drawn before the list lays it out
        // Only the width comes from outside. The height is the row's own, so the 130 of the
        // unfolded zone is checked along with it.
        row->resize(420, row->height());
        row->show();
        QVERIFY(!shown->isHidden());
        QCOMPARE(shown->geometry(), highlight);
    }

    // A zone whose name is wider than the server column: the name ends in "…", the hot mark stays
    // right after it and the unfold arrow at the row's right, all inside the column, and the row
    // keeps the column's width; its highlight (chosen) spans the zone's whole box.
    void longZoneNameStaysInItsColumn()
    {
        GameZoneInfo zone = threeSecondLevelZones();
        const QString name = QStringLiteral("亚洲服务器-新加坡-香港-东京-首尔-法兰克福联合大区");
        zone.name = name;
        zone.is_hot = 1;
        zone.unfold = true;
        QWidget column;
        column.setFixedWidth(220);
        auto* layout = new QVBoxLayout(&column);
        // Without the layout's default margins the row gets the full 220 points of the column.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* row = new KVServerItemCell;
        layout->addWidget(row);
        layout->addStretch();
        row->configure(&zone);
        row->selectStatus = true;
        row->updateStyle();
        column.resize(220, 300);
        column.show();
        // The layout has to be applied before any geometry is read.
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        QCOMPARE(row->width(), 220);
        QVERIFY2(elisionFault(row->serverLabel(), name).isEmpty(), qPrintable(elisionFault(row->serverLabel(), name)));
        QVERIFY(row->serverLabel()->text().endsWith(QStringLiteral("…")));
        // geometry() is relative to the direct parent, and the parts may sit in inner widgets.
        // Mapping them all to the row makes their positions comparable.
        const auto inRow = [row](QWidget* part) { return QRect(part->mapTo(row, QPoint(0, 0)), part->size()); };
        const QRect label = inRow(row->serverLabel());
        const QRect hot = inRow(row->hotIcon());
        const QRect unfold = inRow(row->unfolderIcon());
        QVERIFY(!row->hotIcon()->isHidden() && !row->unfolderIcon()->isHidden());
        // The hot mark starts 4 points after the cut name, which therefore has to leave room for
        // both the mark and the arrow.
        QCOMPARE(hot.left(), label.right() + 1 + 4);
        QVERIFY(hot.right() < unfold.left());
        QVERIFY(unfold.right() < 220);
        QCOMPARE(row->hoverView()->geometry(), QRect(0, 0, 220, 130));
        QCOMPARE(row->secondRows().last()->hoverRadius(), 8);
        // The second-level rows end where the zone's box ends, so the last one closes its corners.
        const QRect last = inRow(row->secondRows().last());
        // With the box at 0 and 130 high, both bottoms are at 129.
        QCOMPARE(last.bottom(), row->hoverView()->geometry().bottom());
        QCOMPARE(last.width(), 220);
    }

    void historyRowAndTip()
    {
        KVNodeInfoModel node;
        node.host_name = QStringLiteral("东京节点");
        node.addTime = 1700000000;
        KVHistroyNodeCell row;
        row.configure(node);
        // The expected text is worked out in the same local time, so the test doesn't depend on
        // the machine's time zone.
        QCOMPARE(row.timeLabel()->text(), QDateTime::fromSecsSinceEpoch(1700000000).toString("MM-dd"));
        QCOMPARE(row.nodeLabel()->toolTip(), "东京节点");

        QWidget container;
        container.resize(400, 300);
        auto* anchor = new QPushButton(&container);
        anchor->setGeometry(90, 20, 20, 20); // midpoint x = 100
        container.show();
        GameServerNodeTipView* tip =
            GameServerNodeTipView::show(&container, anchor, QStringLiteral("电脑加速到前端节点的游戏延迟"));
        // The tip is 144 wide and centred on the button: 100 - 72 = 28 on the left, 28 + 144 - 1 =
        // 171 on the right.
        QCOMPARE(tip->geometry().left(), 28);
        QCOMPARE(tip->geometry().right(), 171);
        QCOMPARE(tip->arrowX(), 72);
        QCOMPARE(tip->text(), "电脑加速到前端节点的游戏延迟");
        // The guard turns null once the tip is destroyed. The plain pointer must not be used after
        // the click below.
        QPointer<GameServerNodeTipView> guard(tip);
        // Whatever lies under a click on the tip is the cover that closes it.
        QWidget* hit = container.childAt(tip->geometry().center());
        QVERIFY(hit && hit != tip && qobject_cast<QPushButton*>(hit));
        // A point far from the tip hits the same button, so one cover spans the container and lies
        // above the tip.
        QCOMPARE(container.childAt(QPoint(300, 250)), hit);
        QTest::mouseClick(hit, Qt::LeftButton);
        // The check is repeated while the event loop runs, so a tip deleted a little later passes
        // too.
        QTRY_VERIFY_WITH_TIMEOUT(!guard, kTestWaitMs);
    }

    // A tip for a button near the container's edge stays whole inside it, its arrow still at the
    // button.
    void tipStaysInside_data()
    {
        QTest::addColumn<int>("anchorMid");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("arrowX");
        // The left edge is the button's middle less 72, kept between 0 and 400 - 144 = 256. For
        // 370 that gives 298, held at 256, and the arrow moves to 370 - 256 = 114. For 30 it gives
        // -42, held at 0, with the arrow at 30.
        QTest::newRow("centred") << 200 << 128 << 72;
        QTest::newRow("near the right edge") << 370 << 256 << 114;
        QTest::newRow("near the left edge") << 30 << 0 << 30;
    }
    void tipStaysInside()
    {
        QFETCH(int, anchorMid);
        QFETCH(int, left);
        QFETCH(int, arrowX);
        QWidget container;
        container.resize(400, 300);
        auto* anchor = new QPushButton(&container);
        anchor->setGeometry(anchorMid - 10, 20, 20, 20);
        container.show();
        GameServerNodeTipView* tip =
            GameServerNodeTipView::show(&container, anchor, QStringLiteral("电脑加速到目标区服的游戏延迟"));
        // The top is 2 points below the button: 20 + 20 + 2 = 42.
        QCOMPARE(tip->geometry(), QRect(left, 42, 144, 56));
        QVERIFY(container.rect().contains(tip->geometry()));
        QCOMPARE(tip->arrowX(), arrowX);
        QCOMPARE(tip->geometry().left() + tip->arrowX(), anchorMid);

        // The window's views move and change size while the tip shows: it stays under its button,
        // inside the container, and the cover behind it still fills the container.
        container.resize(600, 400);
        // The tip is not told about the move, so it has to notice it by itself. Its new top is 60
        // + 20 + 2 = 82. A middle of 370 becomes 470, which the wider container takes without
        // shifting the arrow.
        anchor->move(anchor->x() + 100, 60);
        QCOMPARE(tip->geometry().top(), 82);
        QVERIFY(container.rect().contains(tip->geometry()));
        QCOMPARE(tip->geometry().left() + tip->arrowX(), anchorMid + 100);
        // This point lies outside the old 400 by 300, so childAt() finds the cover there only if
        // it has grown with the container.
        QCOMPARE(container.childAt(QPoint(590, 390))->geometry(), container.rect());
    }

    void rowsTakeThePointer_data()
    {
        QTest::addColumn<RowMaker>("make");
        QTest::addColumn<bool>("hoverWhileInactive"); // the zone rows light up in a background window too
        // Each lambda has a type of its own, while a column accepts only its declared type. The
        // rows therefore wrap them in RowMaker explicitly.
        QTest::newRow("node") << RowMaker([](QWidget* list) { return new KVNodeItemCell(list); }) << false;
        QTest::newRow("history") << RowMaker([](QWidget* list) { return new KVHistroyNodeCell(list); }) << false;
        QTest::newRow("server") << RowMaker([](QWidget* list) { return new KVServerItemCell(list); }) << true;
        QTest::newRow("second server") << RowMaker([](QWidget* list) { return new KVSecondServerItemCell(list); })
                                       << true;
    }
    void rowsTakeThePointer()
    {
        QFETCH(RowMaker, make);
        QFETCH(bool, hoverWhileInactive);
        RowList list;
        // The list is the row's parent and deletes it, so nothing has to free the row here.
        HoverCell* row = make(&list);
        row->resize(300, 40);
        // This is null for the other three kinds, whose checks on the node's highlight are skipped
        // below.
        auto* node = qobject_cast<KVNodeItemCell*>(row);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QEvent leave(QEvent::Leave);
        // The list hasn't been shown yet, so it can't be active. The first round depends on that.
        QVERIFY(!list.isActiveWindow());
        QApplication::sendEvent(row, &enter);
        QCOMPARE(row->isHover, hoverWhileInactive);
        QApplication::sendEvent(row, &leave);
        // Leaving must clear the hover whatever the window's state. It also lets the second round
        // start from off.
        QVERIFY(!row->isHover);

        list.show();
        list.activateWindow();
        // The window system activates a window with a delay. Without the wait, the node and
        // history rows could still refuse the hover.
        QVERIFY(QTest::qWaitForWindowActive(&list));
        QApplication::sendEvent(row, &enter);
        QVERIFY(row->isHover);
        QVERIFY(!node || node->hoverViewShown());
        QApplication::sendEvent(row, &leave);
        QVERIFY(!row->isHover);
        QVERIFY(!node || !node->hoverViewShown());

        QTest::mouseClick(row, Qt::LeftButton); // no handler: the list sees the press
        QCOMPARE(list.presses, 1);
        int clicks = 0;
        row->clicked = [&clicks]() { ++clicks; };
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        // Still 1 from the click before: with a handler set, the row keeps the press and the list
        // doesn't react a second time.
        QCOMPARE(list.presses, 1);
    }
};

CORVANE_TEST_MAIN(TestKVNodeItemCell)
#include "TestKVNodeItemCell.moc"
