// The update window: a forced update has no skip and quits on close; only an https download link
// is opened.
#include "AppTestMain.h"
#include "Common/ElidedLabel.h"
#include "Common/HoverStyleButton.h"
#include "Common/UiHelpers.h"
#include "Main/Home/Windows/AppUpdateWindowController.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

// Runs the update window once per data row, with the app's two outward effects, opening a link and
// quitting, replaced by recorders, so a test neither starts a browser nor ends its own process.
// The recorders write to two members shared by both tests, and init() empties them before each
// row, so every count belongs to one row. Each test fills an AppVersionInfo, shows the window,
// acts on it and compares the counts and the window's visibility with what the constraint flag
// calls for.
class TestAppUpdateWindowController : public QObject {
    Q_OBJECT
private:
    QList<QUrl> m_opened;
    int m_quits = 0;

private slots:
    void initTestCase()
    {
        Ui::setUrlOpener([this](const QUrl& url) { m_opened.append(url); });
        Ui::setQuitHandler([this]() { ++m_quits; });
    }
    void init()
    {
        m_opened.clear();
        m_quits = 0;
    }

    void window_data()
    {
        QTest::addColumn<bool>("constraint");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("forced, https") << true << "https://example.org/dl" << true;
        QTest::newRow("ordinary, https") << false << "https://example.org/dl" << true;
        // The one row whose link must not reach the opener: its scheme is neither http nor https,
        // so m_opened stays empty.
        QTest::newRow("ordinary, file link") << false << "file:///usr/bin/evil" << false;
        QTest::newRow("ordinary, http") << false << "http://example.org/dl" << true;
        QTest::newRow("forced, http") << true << "http://example.org/dl" << true;
    }

    void window()
    {
        QFETCH(bool, constraint);
        QFETCH(QString, link);
        QFETCH(bool, opens);
        AppVersionInfo info;
        info.app_version = "2.4.0";
        info.update_log = "fixes";
        info.install_file_link = link;
        info.constraint = constraint;
        AppUpdateWindowController window(info);
        window.show();
        QCOMPARE(window.versionLabel()->text(), "v2.4.0");
        QCOMPARE(window.skipBtn()->isVisible(), !constraint);
        // The update comes before the close: an ordinary window is hidden by closeAction(), and
        // its staying up after the update could no longer be checked.
        window.updateAction();
        QCOMPARE(m_opened.size(), opens ? 1 : 0);
        QVERIFY(window.isVisible()); // the window stays
        window.closeAction();
        QCOMPARE(m_quits, constraint ? 1 : 0);
        // A forced window is still visible here because the quit recorder only counts; nothing
        // takes the window down.
        QCOMPARE(window.isVisible(), constraint);
    }

    // Escape and a close by the window manager end the window as its close button does: a forced
    // update quits the app (its window stays up meanwhile), an ordinary one only closes.
    void otherWaysOut_data()
    {
        QTest::addColumn<bool>("constraint");
        QTest::addColumn<bool>("escape");
        QTest::newRow("forced, Escape") << true << true;
        QTest::newRow("forced, window manager") << true << false;
        QTest::newRow("ordinary, Escape") << false << true;
        QTest::newRow("ordinary, window manager") << false << false;
    }
    void otherWaysOut()
    {
        QFETCH(bool, constraint);
        QFETCH(bool, escape);
        AppVersionInfo info;
        info.app_version = "2.4.0";
        info.install_file_link = "https://example.org/dl";
        info.constraint = constraint;
        AppUpdateWindowController window(info);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (escape) {
            QTest::keyClick(&window, Qt::Key_Escape);
        } else {
            // Closing the QWindow sends the close event from below the widget, the way a window
            // manager's request arrives. The handle exists because the window has been shown.
            window.windowHandle()->close();
        }
        QCOMPARE(m_quits, constraint ? 1 : 0);
        QCOMPARE(window.isVisible(), constraint);
        QCOMPARE(m_opened.size(), 0);
    }
};

CORVANE_TEST_MAIN(TestAppUpdateWindowController)
#include "TestAppUpdateWindowController.moc"
