// The news lists and banner carousels of the game detail panel and of the application screen: the
// game panel's list with many entries and long titles (rows one under the other in a list that
// scrolls, a row reported as seen when it comes into view), titles underlined when the entry leads
// somewhere, banner pictures that fill their page without being stretched, and the clickable views
// (news rows, banners, the notice ticker) that follow their link on a left click only.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/ImageViews.h"
#include "Common/OverlayScroller.h"
#include "Common/RowListView.h"
#include "Common/UiHelpers.h"
#include "ConsoleCapture.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/GameAccDetail/Views/Banner/AccBannerScrollView.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/GameAccDetail/Views/Notice/NoticeCycleScrollView.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace {

const QString LongTitle = QStringLiteral("夏季版本更新公告：新地图、新角色与全新排位赛季现已开放，快来体验吧 %1");
const QString Link = QStringLiteral("https://example.org/news");

NewsDataInfo newsEntry(const QString& name, const QString& way, const QString& content)
{
    NewsDataInfo entry;
    entry.name = name;
    entry.redirect_way = way;
    entry.redirect_content = content;
    return entry;
}

QList<NewsDataInfo> longNews(int count)
{
    QList<NewsDataInfo> entries;
    for (int i = 0; i < count; ++i) {
        entries.append(newsEntry(LongTitle.arg(i), QStringLiteral("EXTERNAL_WEB"), Link));
    }
    return entries;
}

// The wheel turned down by one notch over a list.
void wheelDown(RowListView* list)
{
    QWidget* view = list->viewport();
    const QPointF at(view->width() / 2.0, view->height() / 2.0);
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
}

// Turns the wheel notch by notch until the list shows its end.
bool scrollToTheEnd(RowListView* list)
{
    for (int notch = 0; notch < 50; ++notch) {
        if (list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum()) {
            return true;
        }
        wheelDown(list);
    }
    return false;
}

} // namespace

class TestNewsAndBannerViews : public AppServerTest {
    Q_OBJECT
private:
    QStringList m_opened;

    void afterInit() override
    {
        m_opened.clear();
        Ui::setUrlOpener([this](const QUrl& url) { m_opened.append(url.toString()); });
    }

private slots:
    // Seven entries in the panel's capped news area (124 points): three rows in view, none over
    // another, the wheel brings in the rest; each row is reported once it comes into view.
    void manyEntriesScroll()
    {
        QWidget area;
        area.resize(772, 124);
        auto* list = new AccNewsInfoView(*m_ctx, &area);
        list->reportEvent = [this](const QString& event) { m_ctx->reports.reportActionEvent(event); };
        list->setGeometry(area.rect());
        list->setDataSources(longNews(7));
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        RowListView* view = list->scrollView();
        QCOMPARE(view->viewport()->height(), 124 - 2 * AccNewsInfoView::ListInset);
        const QList<AccNewsItemView*> rows = list->rows();
        QCOMPARE(rows.size(), 7);
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows.at(i)->geometry(), QRect(0, i * 34, view->viewport()->width(), 34));
        }
        QCOMPARE(view->rowsInView(), (QList<int>{0, 1, 2}));
        QCOMPARE(reportedEvents(QStringLiteral("gamedetails_notice_view")), 3);

        QVERIFY(scrollToTheEnd(view));
        QVERIFY(view->rowsInView().contains(6));
        const QRect last(rows.last()->mapTo(list, QPoint(0, 0)), rows.last()->size());
        QCOMPARE(last.bottom() + 1, list->height() - AccNewsInfoView::ListInset); // whole, at the bottom
        QCOMPARE(reportedEvents(QStringLiteral("gamedetails_notice_view")), 7);
    }

    // The thin scroller lies over the rows' right edge (they keep their width) and shows only while
    // the pointer is over a list longer than its view.
    void scrollerOverTheRows()
    {
        QWidget area;
        area.resize(400, 124);
        auto* list = new AccNewsInfoView(*m_ctx, &area);
        list->setGeometry(area.rect());
        list->setDataSources(longNews(2));
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        RowListView* view = list->scrollView();
        enter(view);
        QVERIFY(!view->scrollerShown()); // two rows fit
        leave(view);
        list->setDataSources(longNews(5));
        QVERIFY(waitUntil([view]() { return view->verticalScrollBar()->maximum() == 5 * 34 - 102; }));
        QVERIFY(!view->scrollerShown());
        enter(view);
        QVERIFY(view->scrollerShown());
        QCOMPARE(view->scroller()->geometry().right(), view->width() - 1);
        QCOMPARE(list->rows().first()->width(), view->width());
        view->scroller()->setValue(view->scroller()->maximum()); // dragged to the end
        QCOMPARE(view->verticalScrollBar()->value(), 5 * 34 - 102);
        leave(view);
        QVERIFY(!view->scrollerShown());
    }

    // The banner pictures of both screens fill their page, keeping their proportions (a square
    // picture in a wide page is cut at its top and bottom, not squeezed).
    void bannerPicturesFillTheirPage()
    {
        QWidget page;
        page.resize(700, 300);
        BannerDataInfo banner;
        banner.image = m_server.origin() + QStringLiteral("/img/banner/1.png");
        auto* banners = new AccBannerScrollView(*m_ctx, &page);
        banners->setGeometry(0, 0, 320, 124);
        banners->setBanners({banner});
        HomeBannerItemModel advert;
        advert.resourceURI = m_server.origin() + QStringLiteral("/img/adv/1.png");
        auto* adverts = new AppBannerScrollView(*m_ctx, &page);
        adverts->move(0, 150);
        adverts->reloadData({advert});
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        for (CycleStrip* strip : {banners->strip(), adverts->strip()}) {
            const QList<AspectFillImageView*> pictures = strip->findChildren<AspectFillImageView*>();
            QCOMPARE(pictures.size(), 1);
            AspectFillImageView* picture = pictures.first();
            QVERIFY(waitUntil([picture]() { return !picture->image().isNull(); }));
            QCOMPARE(picture->image().size(), QSize(64, 64)); // the test server's pictures are square
            QCOMPARE(picture->size(), strip->size());
            const QRectF drawn = picture->drawnRect();
            QCOMPARE(drawn.width(), drawn.height());
            QVERIFY(drawn.contains(QRectF(picture->rect())));
            QCOMPARE(drawn.width(), static_cast<qreal>(picture->width()));
        }
    }

    // A title is underlined exactly when its entry leads somewhere, in the game panel's list and in
    // the application screen's.
    void titlesUnderlinedWhenTheyLeadSomewhere_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("underlined");
        QTest::newRow("web link") << "EXTERNAL_WEB" << Link << true;
        QTest::newRow("activity") << "ACTIVITY"
                                  << "x?external_browser=1&url=" + Link << true;
        QTest::newRow("no redirect") << "NO_REDIRECT" << Link << false;
        QTest::newRow("no target") << "EXTERNAL_WEB"
                                   << "" << false;
    }
    void titlesUnderlinedWhenTheyLeadSomewhere()
    {
        QFETCH(QString, way);
        QFETCH(QString, content);
        QFETCH(bool, underlined);
        const NewsDataInfo entry = newsEntry(QStringLiteral("版本更新"), way, content);
        AccNewsItemView row(*m_ctx);
        row.configure(entry);
        QCOMPARE(row.underlined(), underlined);
        AppNewsItemView appRow(entry);
        QCOMPARE(appRow.font().underline(), underlined);
    }

    // Both banner carousels write a console line when a live scroll starts and one when it ends.
    void bannersWriteTheirLiveScrollLines()
    {
        AccBannerScrollView banners(*m_ctx);
        AppBannerScrollView adverts(*m_ctx);
        ConsoleCapture console;
        banners.scrollWillStart();
        banners.scrollDidEnd();
        adverts.scrollWillStart();
        adverts.scrollDidEnd();
        QCOMPARE(console.finish(),
                 (QStringList{"scroll will start", "scroll did end", "scroll will start", "scroll did end"}));
    }

    // News rows, banners and the notice ticker follow their link on a left click (pressed and
    // released over them) and on nothing else (a release alone included).
    void onlyALeftClickFollowsTheLink_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("opens");
        for (const char* view : {"news row", "banners", "notice ticker", "app news row", "app banners"}) {
            QTest::addRow("%s, left click", view) << view << "left" << true;
            QTest::addRow("%s, right click", view) << view << "right" << false;
            QTest::addRow("%s, middle click", view) << view << "middle" << false;
            QTest::addRow("%s, released elsewhere", view) << view << "left, released outside" << false;
            QTest::addRow("%s, release alone", view) << view << "release alone" << false;
        }
    }
    void onlyALeftClickFollowsTheLink()
    {
        QFETCH(QString, view);
        QFETCH(QString, gesture);
        QFETCH(bool, opens);
        QWidget page;
        page.resize(400, 124);
        QWidget* target = nullptr;
        if (view == "news row") {
            auto* list = new AccNewsInfoView(*m_ctx, &page);
            list->setGeometry(page.rect());
            list->setDataSources(longNews(1));
            target = list->rows().first();
        } else if (view == "banners") {
            BannerDataInfo banner;
            banner.redirect_way = QStringLiteral("EXTERNAL_WEB");
            banner.redirect_content = Link;
            auto* banners = new AccBannerScrollView(*m_ctx, &page);
            banners->setGeometry(page.rect());
            banners->setBanners({banner});
            target = banners;
        } else if (view == "app news row") {
            auto* list = new AppNewsInfoView(*m_ctx, &page);
            list->setGeometry(page.rect());
            list->setDataSources(longNews(1));
            target = list->rows().first();
        } else if (view == "app banners") {
            HomeBannerItemModel advert;
            advert.redirectURL = Link;
            auto* adverts = new AppBannerScrollView(*m_ctx, &page);
            adverts->reloadData({advert});
            target = adverts;
        } else {
            NoticeDataInfo notice;
            notice.notice_title = QStringLiteral("维护公告");
            notice.redirect_way = QStringLiteral("EXTERNAL_WEB");
            notice.redirect_content = Link;
            auto* ticker = new NoticeCycleScrollView(&page);
            ticker->setGeometry(0, 0, page.width(), NoticeCycleScrollView::PageHeight);
            ticker->setNotices({notice});
            target = ticker;
        }
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QPoint centre = target->rect().center();
        pointerGesture(target, gesture, centre, QPoint(target->width() + 20, centre.y()));
        QCOMPARE(m_opened, opens ? QStringList{Link} : QStringList());
    }
};

CORVANE_TEST_MAIN(TestNewsAndBannerViews)
#include "TestNewsAndBannerViews.moc"
