// The endless strip of the notice ticker and the banner carousels: padded items, the move onto a
// copy and the jump back to the real page, wrap-around of indexes, and the pages with 0 or 1 entry.
#include "AppTestMain.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/Notice/NoticeCycleScrollView.h"

#include <QLabel>
#include <QTest>

namespace {

QList<QWidget*> items(int realCount)
{
    QList<QWidget*> list;
    for (int index : CycleStrip::paddedIndexes(realCount)) {
        list.append(new QLabel(QString::number(index)));
    }
    return list;
}

} // namespace

class TestCycleStrip : public QObject {
    Q_OBJECT
private slots:
    void padding()
    {
        QCOMPARE(CycleStrip::paddedIndexes(3), (QList<int>{2, 0, 1, 2, 0}));
        QCOMPARE(CycleStrip::paddedIndexes(1), QList<int>{0});
        QVERIFY(CycleStrip::paddedIndexes(0).isEmpty());
    }

    void wrapsBothWays()
    {
        CycleStrip strip;
        strip.resize(320, 124);
        strip.setItems(items(3), 3);
        QCOMPARE(strip.currentIndex(), 1); // the first real page
        QCOMPARE(strip.currentPage(), 0);
        strip.scrollToIndex(3); // the last real page
        QTRY_VERIFY_WITH_TIMEOUT(!strip.isMoving(), kTestWaitMs);
        QCOMPARE(strip.currentPage(), 2);
        strip.timerScroll(); // onto the copy of the first, then back without a move
        QCOMPARE(strip.currentPage(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(strip.currentIndex(), 1, kTestWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(strip.offset(), 1.0, kTestWaitMs);
        strip.scrollToIndex(0); // left from the first: the copy of the last marks the last page
        QCOMPARE(strip.currentPage(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(strip.currentIndex(), 3, kTestWaitMs);
        strip.scrollToIndex(7); // past the end wraps to 0
        QTRY_VERIFY_WITH_TIMEOUT(!strip.isMoving(), kTestWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(strip.currentIndex(), 3, kTestWaitMs);
        strip.scrollToIndex(-1); // before the start wraps to the last item
        QTRY_COMPARE_WITH_TIMEOUT(strip.currentIndex(), 1, kTestWaitMs);
    }

    void singleAndEmpty()
    {
        CycleStrip strip;
        strip.resize(320, 124);
        strip.setItems(items(1), 1);
        strip.timerScroll();
        QVERIFY(!strip.isMoving());
        strip.setItems({}, 0);
        strip.timerScroll();
        QCOMPARE(strip.currentIndex(), 0);

        NoticeCycleScrollView ticker;
        ticker.resize(400, 72);
        NoticeDataInfo p;
        p.notice_title = "P";
        NoticeDataInfo q;
        q.notice_title = "Q";
        ticker.setNotices({p, q});
        QCOMPARE(ticker.currentTitle(), "P");
        QVERIFY(ticker.strip()->timerRunning());
        ticker.strip()->scrollToIndex(0); // sliding onto the leading copy: the last notice
        QCOMPARE(ticker.currentTitle(), "Q");
    }
};

CORVANE_TEST_MAIN(TestCycleStrip)
#include "TestCycleStrip.moc"
