// The information centre against the test web API and a real SQLite store: the list, empty and
// error states; opening a message marks it read (only the selected one), loads its page and tells
// the main window, whose unread dot follows the stored read states; the window closes by its button
// over an open message and by Escape, and is cut to its rounded corners; titles take two lines at
// most.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/BaseWebViewController.h"
#include "Common/CVHoverButton.h"
#include "Common/ElidedLabel.h"
#include "Common/KVProgressHUD.h"
#include "Common/LoadFailViews.h"
#include "GuiTestHelpers.h"
#include "Main/Home/InformationCenter/InfomationCenterViewController.h"
#include "Main/Home/InformationCenter/InformationCenterCellContent.h"
#include "Main/Home/InformationCenter/InformationCenterWindowController.h"
#include "Main/Home/MainViewController.h"
#include "Screenshots.h"

#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>

class TestInformationCenter : public AppServerTest {
    Q_OBJECT
private:
    void afterInit() override
    {
        m_server.setState("notices", QJsonArray{QJsonObject{{"id", 41}, {"notice_title", "维护公告"}},
                                                QJsonObject{{"id", "42"}, {"notice_title", "新游上线"}},
                                                QJsonObject{{"id", 43}, {"notice_title", "活动"}}});
    }
    void beforeCleanup() override { closeAllWindows(); }

    void markRead(const QString& id)
    {
        QVERIFY(m_ctx->store.saveSync([id](QSqlDatabase& db) { return KVDBManager::markMessageRead(id, db); }));
    }
    InformationCenterCellContent* cell(InfomationCenterViewController* vc, int row)
    {
        return qobject_cast<InformationCenterCellContent*>(
            vc->infoListTableView()->itemWidget(vc->infoListTableView()->item(row)));
    }

private slots:
    void openingMarksOnlyTheSelectedMessage()
    {
        InformationCenterWindowController window(*m_ctx);
        InfomationCenterViewController* vc = window.informationVC();
        window.showWindow();
        QCOMPARE(vc->displayState(), InfomationCenterViewController::DisplayState::loading);
        QCOMPARE(KVProgressHUD::currentText(), "加载中");
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        QVERIFY(KVProgressHUD::currentText().isEmpty());
        QCOMPARE(vc->infoListTableView()->count(), 3);
        QVERIFY(waitUntil([this]() { return m_ctx->dbManager.isMessageRead("41"); }));
        QVERIFY(!m_ctx->dbManager.isMessageRead("42"));
        QVERIFY(cell(vc, 0)->selectLine()->isVisibleTo(cell(vc, 0)));
        QVERIFY(cell(vc, 1)->unreadPoint()->isVisibleTo(cell(vc, 1)));
        QCOMPARE(cell(vc, 1)->titleColor().alphaF(), 1.0);
        QCOMPARE(vc->infoContentWebViewController()->urlString(), m_ctx->config.webUrl("/mac/notice?id=41"));

        // Selecting the second: it is read and shown; the first, read and unselected, fades.
        vc->infoListTableView()->setCurrentRow(1);
        QVERIFY(waitUntil([this]() { return m_ctx->dbManager.isMessageRead("42"); }));
        QCOMPARE(vc->infoContentWebViewController()->urlString(), m_ctx->config.webUrl("/mac/notice?id=42"));
        QVERIFY(!cell(vc, 0)->unreadPoint()->isVisibleTo(cell(vc, 0)));
        QCOMPARE(qRound(cell(vc, 0)->titleColor().alphaF() * 100), 38);
        QVERIFY(!cell(vc, 0)->selectLine()->isVisibleTo(cell(vc, 0)));
        QVERIFY(cell(vc, 2)->unreadPoint()->isVisibleTo(cell(vc, 2)));

        // No selection: no row selected, no page loaded.
        vc->applySelection(-1);
        for (int row = 0; row < 3; ++row) {
            QVERIFY(!cell(vc, row)->contentIsSelected);
        }
        QCOMPARE(vc->infoContentWebViewController()->urlString(), m_ctx->config.webUrl("/mac/notice?id=42"));
        QVERIFY(!m_ctx->dbManager.isMessageRead("43"));

        // The page a message opens is of the web-page host.
        QCOMPARE(vc->pageAddress("42"), m_ctx->config.webHost + "/mac/notice?id=42");
    }

    // The window has no frame: with a message open, its close button lies above the page and
    // closes it, and Escape closes it too, also while the page has the keyboard.
    void closingWithAMessageOpen()
    {
        InformationCenterWindowController window(*m_ctx);
        InfomationCenterViewController* vc = window.informationVC();
        window.showWindow();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        BaseWebViewController* page = vc->infoContentWebViewController();
        QVERIFY(page->isVisible());
        const QRect button(vc->closeButton()->mapTo(&window, QPoint(0, 0)), vc->closeButton()->size());
        QVERIFY(page->geometry().intersects(button)); // the page pane reaches under the button
        QCOMPARE(window.childAt(button.center()), vc->closeButton());
        QTest::mouseClick(window.childAt(button.center()), Qt::LeftButton);
        QVERIFY(!window.isVisible());

        window.showWindow();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget* pageInput = page->webView()->focusProxy() ? page->webView()->focusProxy() : page->webView();
        pageInput->setFocus();
        QTest::keyClick(pageInput, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    // The window is cut to the view's rounded corners: the page pane reaches the right edge, and
    // the page may be light, so nothing may show outside the radius-12 outline.
    void windowIsClippedToItsCorners()
    {
        InformationCenterWindowController window(*m_ctx);
        InfomationCenterViewController* vc = window.informationVC();
        window.showWindow();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        QCOMPARE(vc->infoContentWebViewController()->geometry().right(), window.width() - 1);
        QImage shown(window.size(), QImage::Format_ARGB32);
        shown.fill(Qt::transparent);
        QPainter painter(&shown);
        painter.setClipRegion(window.mask());
        painter.fillRect(shown.rect(), Qt::white);
        painter.end();
        const QString corners = cornerProblem(shown, 12);
        QVERIFY2(corners.isEmpty(), qPrintable(corners));
        // Everything inside the outline shows.
        for (const QPoint& inside : {QPoint(12, 0), QPoint(window.width() - 13, 0), QPoint(0, 12),
                                     QPoint(window.width() - 1, window.height() - 13), QPoint(363, 242)}) {
            QCOMPARE(shown.pixelColor(inside), QColor(Qt::white));
        }
    }

    // The page is put on the screen over the window's painted widgets, through the hole they leave
    // for it: the view paints its colour around the page pane and nothing under it (a background
    // under the pane hides the page on the screen but for a line that the progress bar uncovers),
    // and before a page has drawn the pane shows the page's background, the view's colour.
    void viewLeavesThePagePaneToThePage()
    {
        InformationCenterWindowController window(*m_ctx);
        InfomationCenterViewController* vc = window.informationVC();
        window.showWindow();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        const QColor viewColor(0x1B, 0x1E, 0x1F);
        BaseWebViewController* pane = vc->infoContentWebViewController();
        QCOMPARE(pane->webView()->page()->backgroundColor(), viewColor);
        QImage own(vc->size(), QImage::Format_ARGB32_Premultiplied);
        own.fill(Qt::transparent);
        vc->render(&own, QPoint(), QRegion(), QWidget::RenderFlags()); // the view alone, its own painting
        QCOMPARE(own.pixelColor(120, 300), viewColor);
        const QRect paneRect = pane->geometry();
        for (const QPoint& inPane : {paneRect.topLeft(), paneRect.topRight() + QPoint(-20, 0), paneRect.center(),
                                     paneRect.bottomLeft() + QPoint(20, 0)}) {
            QCOMPARE(own.pixelColor(inPane).alpha(), 0);
        }
    }

    // A title takes two lines at most, the second ending in "…" when the title is longer; every line
    // fits the label's width and the label holds its lines whole.
    void titleLines_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("elided");
        QTest::newRow("short") << QStringLiteral("维护公告") << 1 << false;
        QTest::newRow("two lines") << QStringLiteral("服务器维护公告：本周四凌晨两点至六点进行例行维护") << 2 << false;
        QTest::newRow("longer") << QStringLiteral("服务器维护公告：本周四凌晨两点至六点进行例行维护，"
                                                  "维护期间加速服务暂停，给您带来不便敬请谅解，感谢支持")
                                << 2 << true;
        QTest::newRow("long latin") << QStringLiteral("Scheduled maintenance of the relay network in every region "
                                                      "on Thursday night from two to six in the morning")
                                    << 2 << true;
    }
    void titleLines()
    {
        QFETCH(QString, title);
        QFETCH(int, lines);
        QFETCH(bool, elided);
        m_server.setState("notices", QJsonArray{QJsonObject{{"id", 51}, {"notice_title", title}}});
        InformationCenterWindowController window(*m_ctx);
        InfomationCenterViewController* vc = window.informationVC();
        window.showWindow();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        InformationCenterCellContent* row = cell(vc, 0);
        QLabel* label = row->contentLabel();
        const QStringList shown = label->text().split('\n');
        QCOMPARE(shown.size(), lines);
        QCOMPARE(shown.last().endsWith(QStringLiteral("…")), elided);
        const QString joined = shown.join(QString());
        if (elided) {
            QVERIFY(title.startsWith(joined.chopped(1))); // the title's beginning, then "…"
        } else {
            QCOMPARE(joined, title);
        }
        const QFontMetrics metrics(label->font());
        for (const QString& line : shown) {
            QVERIFY2(metrics.horizontalAdvance(line) <= label->width(), qPrintable(line));
        }
        QVERIFY(label->height() >= metrics.lineSpacing() * lines);
        QVERIFY(label->y() >= 0 && label->geometry().bottom() < row->height());
    }

    void emptyAndFailedAnswers()
    {
        InformationCenterWindowController window(*m_ctx);
        InfomationCenterViewController* vc = window.informationVC();
        m_server.setState("notices", QJsonArray());
        window.showWindow();
        QVERIFY(
            waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::empty; }));
        QVERIFY(vc->leftNoDataView()->isVisibleTo(vc));
        QVERIFY(vc->rightNoDataView()->isVisibleTo(vc));
        QVERIFY(!vc->infoListTableView()->isVisibleTo(vc));
        QVERIFY(!vc->infoContentWebViewController()->isVisibleTo(vc));

        m_server.answer("/api/common_bll/v1/notices", 500, QJsonObject(), 1);
        window.showWindow();
        QVERIFY(
            waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::error; }));
        QVERIFY(vc->netErrorView()->isVisibleTo(vc));
        QVERIFY(!vc->leftNoDataView()->isVisibleTo(vc));
        // The reload button asks again; the error view comes back for a later failure.
        m_server.answer("/api/common_bll/v1/notices", 500, QJsonObject(), 1);
        vc->netErrorView()->refreshButton()->click();
        QVERIFY(waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v1/notices").size() == 3; }));
        QVERIFY(waitUntil([vc]() { return vc->netErrorView() && vc->netErrorView()->isVisibleTo(vc); }));
        QCOMPARE(vc->displayState(), InfomationCenterViewController::DisplayState::error);
    }

    void theMainWindowsDotFollowsTheReadStates()
    {
        markRead("41");
        markRead("42");
        MainViewController main(*m_ctx);
        main.show();
        QVERIFY(waitUntil([&main]() { return main.infomationDataArray().size() == 3; }));
        QVERIFY(main.infoRedPoint()->isVisibleTo(&main));

        // The third is opened in the information centre: the dot goes.
        main.infoButtonClicked();
        InfomationCenterViewController* vc = main.informationCenterWindow()->informationVC();
        QVERIFY(waitUntil([vc]() { return vc->displayState() == InfomationCenterViewController::DisplayState::list; }));
        vc->infoListTableView()->setCurrentRow(2);
        QVERIFY(waitUntil([&main]() { return !main.infoRedPoint()->isVisibleTo(&main); }));

        // No messages at all: no dot.
        m_server.setState("notices", QJsonArray());
        MainViewController other(*m_ctx);
        QTest::qWait(500);
        QVERIFY(!other.infoRedPoint()->isVisibleTo(&other));
    }
};

CORVANE_TEST_MAIN(TestInformationCenter)
#include "TestInformationCenter.moc"
