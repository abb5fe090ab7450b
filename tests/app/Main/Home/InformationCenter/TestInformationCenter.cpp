// The information centre against the test web API and a real SQLite store: the list, empty and
// error states; opening a message marks it read (only the selected one), loads its page and tells
// the main window, whose unread dot follows the stored read states.
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Common/BaseWebViewController.h"
#include "Common/KVProgressHUD.h"
#include "Common/LoadFailViews.h"
#include "GuiTestHelpers.h"
#include "Main/Home/InformationCenter/InfomationCenterViewController.h"
#include "Main/Home/InformationCenter/InformationCenterCellContent.h"
#include "Main/Home/InformationCenter/InformationCenterWindowController.h"
#include "Main/Home/MainViewController.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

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
