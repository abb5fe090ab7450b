// The views that follow the pointer only while their window is the active one: under the pointer of
// a window in the background they keep their look (and their timers); once their window is active
// the same pointer lights them, and leaving puts them back.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "GuiTestHelpers.h"
#include "Main/AppAcc/Views/AppAccBtnItemView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/Views/Banner/AccBannerScrollView.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/GameAccBottomBtnView.h"
#include "Main/GameAccDetail/Views/GameAccSelectItemView.h"
#include "Main/GameAccDetail/Views/News/AccNewsInfoView.h"
#include "Main/GameAccDetail/Views/Notice/NoticeCycleScrollView.h"
#include "Main/PersonalCenter/Views/CVMainViewTopUserInfoView.h"

#include <QLabel>
#include <QPushButton>

namespace {

NewsDataInfo newsEntry()
{
    NewsDataInfo entry;
    entry.name = QStringLiteral("版本更新公告");
    entry.redirect_way = QStringLiteral("EXTERNAL_WEB");
    entry.redirect_content = QStringLiteral("https://example.org/news");
    return entry;
}

// The pointer over a widget as the window system reports it: the widget is under the mouse (what
// style sheets read) and gets the entry.
void pointerIn(QWidget* widget)
{
    widget->setAttribute(Qt::WA_UnderMouse, true);
    enter(widget);
}

void pointerOut(QWidget* widget)
{
    widget->setAttribute(Qt::WA_UnderMouse, false);
    leave(widget);
}

// The brightest red drawn by a white label on black: 255 for full white, 204 at alpha 0.8.
int brightest(QWidget* label)
{
    QImage image(label->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    label->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int most = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            most = std::max(most, qRed(image.pixel(x, y)));
        }
    }
    return most;
}

} // namespace

class TestActiveWindowHover : public AppServerTest {
    Q_OBJECT
private slots:
    void hoverOnlyInTheActiveWindow_data()
    {
        QTest::addColumn<QString>("view");
        for (const char* view : {"game banners", "notice ticker", "game news row", "app news row", "start face",
                                 "zone row", "top user view", "stop button", "start button"}) {
            QTest::newRow(view) << view;
        }
    }
    void hoverOnlyInTheActiveWindow()
    {
        QFETCH(QString, view);
        QWidget host;
        host.resize(772, 300);
        QWidget* target = nullptr;
        std::function<bool()> lit; // the view shows its look under the pointer
        if (view == "game banners") {
            auto* banners = new AccBannerScrollView(*m_ctx, &host);
            banners->setGeometry(0, 0, 772, 124);
            BannerDataInfo first;
            first.id = 1;
            BannerDataInfo second;
            second.id = 2;
            banners->setBanners({first, second});
            target = banners;
            lit = [banners]() { return banners->controlsShown() && !banners->strip()->timerRunning(); };
        } else if (view == "notice ticker") {
            NoticeDataInfo notice;
            notice.notice_title = QStringLiteral("维护公告");
            auto* ticker = new NoticeCycleScrollView(&host);
            ticker->setGeometry(0, 0, 772, NoticeCycleScrollView::PageHeight);
            ticker->setNotices({notice, notice});
            target = ticker;
            lit = [ticker]() { return !ticker->strip()->timerRunning(); };
        } else if (view == "game news row") {
            auto* list = new AccNewsInfoView(*m_ctx, &host);
            list->setGeometry(0, 0, 772, 124);
            list->setDataSources({newsEntry()});
            AccNewsItemView* row = list->rows().first();
            target = row;
            lit = [row]() { return ViewStyle::textColor(row->titleLabel()) == ViewStyle::hex("#FFFFFF"); };
        } else if (view == "app news row") {
            auto* list = new AppNewsInfoView(*m_ctx, &host);
            list->setGeometry(0, 0, 314, 144);
            list->setDataSources({newsEntry()});
            AppNewsItemView* row = list->rows().first();
            target = row;
            lit = [row]() { return row->isHovered() && ViewStyle::textColor(row) == ViewStyle::hex("#FFFFFF"); };
        } else if (view == "start face") {
            auto* face = new AppAccBtnItemView(&host);
            face->setGeometry(0, 0, 120, 120);
            face->setEnabled(true);
            target = face;
            lit = [face]() { return face->imageName() == "acc_btn_bg_img_hover"; };
        } else if (view == "zone row") {
            auto* row = new GameAccSelectItemView(&host);
            row->setGeometry(0, 0, 200, 24);
            auto hovered = std::make_shared<bool>(false);
            row->hoverStateCallback = [hovered](bool over) { *hovered = over; };
            target = row;
            lit = [hovered]() { return *hovered; };
        } else if (view == "top user view") {
            auto* user = new CVMainViewTopUserInfoView(*m_ctx, &host);
            user->setGeometry(0, 0, 160, 40);
            target = user;
            lit = [user]() { return brightest(user->titleLabel()) == 255; };
        } else {
            auto* row = new GameAccBottomBtnView(&host);
            row->setGeometry(0, 0, 500, GameAccBottomBtnView::Height);
            if (view == "stop button") {
                row->showOnState();
                target = row->stopView();
                lit = [row]() { return row->stopTitle() == "  停止加速"; };
            } else {
                row->showIdleState();
                target = row->startView();
                // Its fill at the left edge: #22D6AA under the pointer, #03B78E otherwise.
                lit = [row]() {
                    QPushButton* button = row->startView();
                    return button->grab().toImage().pixelColor(4, button->height() / 2) == ViewStyle::hex("#22D6AA");
                };
            }
        }
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(waitUntil([target]() { return target->isVisible(); })); // the button row shows its state later

        // Another window is the active one: the pointer over the view changes nothing.
        QWidget other;
        other.resize(200, 100);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other, kTestWaitMs));
        QVERIFY(!target->isActiveWindow());
        pointerOut(target); // wherever the pointer stood when the window came up
        QVERIFY(!lit());
        pointerIn(target);
        QVERIFY2(!lit(), "lit under the pointer of a window in the background");
        pointerOut(target);
        QVERIFY(!lit());

        // Its own window active: the same pointer lights it, leaving puts it back.
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host, kTestWaitMs));
        pointerIn(target);
        QVERIFY(waitUntil([&lit]() { return lit(); }));
        pointerOut(target);
        QVERIFY(waitUntil([&lit]() { return !lit(); }));
    }
};

CORVANE_TEST_MAIN(TestActiveWindowHover)
#include "TestActiveWindowHover.moc"
