// The endless strip of the notice ticker and the banner carousels: padded items, the move onto a
// copy and the jump back to the real page, wrap-around of indexes, and the pages with 0 or 1 entry;
// the ticker's pages, notice cells with their tag and a title of at most two lines.
#include "AppTestMain.h"
#include "Common/ElidedLabel.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/Notice/NoticeCycleScrollView.h"
#include "Main/GameAccDetail/Views/Notice/NoticeItemCell.h"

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

    // Each page is a notice cell as wide as the ticker and 72 high: a tag with rounded corners, and the
    // title in white at 0.8 wrapped by words onto two lines at most (a longer one ends in "…").
    void tickerPagesAreNoticeCells()
    {
        NoticeCycleScrollView ticker;
        ticker.resize(360, 20);
        NoticeDataInfo longNotice;
        longNotice.notice_title =
            QStringLiteral("服务器将于今晚二十三点至次日凌晨三点停机维护，维护期间加速服务暂停，请提前安排好游戏时间，"
                           "感谢您的理解与支持");
        NoticeDataInfo shortNotice;
        shortNotice.notice_title = QStringLiteral("新游戏上线");
        ticker.setNotices({longNotice, shortNotice});
        ticker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ticker));
        QCOMPARE(ticker.height(), NoticeCycleScrollView::PageHeight);
        const QList<NoticeItemCell*> cells = ticker.strip()->findChildren<NoticeItemCell*>();
        QCOMPARE(cells.size(), 4); // Q, P, Q, P
        for (NoticeItemCell* cell : cells) {
            QCOMPARE(cell->size(), QSize(360, 72));
            ElidedLabel* title = cell->noticeLabel();
            QCOMPARE(title->fullText(), cell->info()->notice_title);
            QVERIFY(!title->isElided() || title->text().endsWith(QStringLiteral("…")));
            QCOMPARE(ViewStyle::textColor(title), ViewStyle::hex("#FFFFFF", 0.8));
            QCOMPARE(title->maximumLines(), 2);
            const int lines = qRound(static_cast<double>(title->height()) / title->fontMetrics().lineSpacing());
            QCOMPARE(lines, cell->info()->notice_title == longNotice.notice_title ? 2 : 1);
            QCOMPARE(cell->tagLabel()->maximumLines(), 2);
            QVERIFY(cell->tagLabel()->height() <= 2 * cell->tagLabel()->fontMetrics().lineSpacing());
            QVERIFY(title->x() > cell->tagView()->geometry().right());
        }
        // The tag's corner shows the page behind it; its side, the tag's own colour.
        NoticeItemCell* cell = cells.at(1);
        const QImage picture = cell->grab().toImage();
        const QRect tag(cell->tagView()->mapTo(cell, QPoint(0, 0)), cell->tagView()->size());
        const QColor corner = picture.pixelColor(tag.topLeft());
        const QColor side = picture.pixelColor(tag.left(), tag.center().y());
        const QColor page = picture.pixelColor(tag.left() - 2, tag.center().y());
        QCOMPARE(corner, page);
        QVERIFY(side != page);
    }
};

CORVANE_TEST_MAIN(TestCycleStrip)
#include "TestCycleStrip.moc"
