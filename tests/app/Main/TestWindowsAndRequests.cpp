// Two sweeps over every window and state of the walk (AppWalk.h), with the main window up for the
// walks that open none of their own:
// - every window the app opens belongs to the main window: the main window is its transient parent
//   (the window manager keeps it over the main window, minimises and raises it with it) and it
//   stands over the main window, on its screen;
// - every request on its way ends: each network session of the app has a time-out, and so has
//   every exchange in flight in it.
// The windows and the exchanges are found as they are, so one added later is checked as well.
#include "AppTestMain.h"
#include "AppWalk.h"
#include "Common/WindowOwner.h"
#include "Network/AppNetworkSession.h"

#include <QNetworkReply>
#include <QScreen>
#include <QWindow>

// The main window of the app, for the walks that show other windows without one; it goes with
// the test function that opened it.
struct OwnerWindow {
    std::unique_ptr<AccelerationScreens> shell;
    std::unique_ptr<MainViewController> window;
    bool exposed = false;
    explicit OwnerWindow(AppContext& context)
        : shell(std::make_unique<AccelerationScreens>()),
          window(std::make_unique<MainViewController>(context, shell.get()))
    {
        window->setGeometry(120, 90, 1000, 660);
        window->show();
        exposed = QTest::qWaitForWindowExposed(window.get());
    }
    ~OwnerWindow()
    {
        for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other != window.get()) {
                other->close();
            }
        }
    }
};

class TestWindowsAndRequests : public AppWalkTest {
    Q_OBJECT
private:
    QStringList m_windowFaults;
    QStringList m_requestFaults;
    int m_windows = 0;
    int m_requests = 0;

    void afterWalkInit() override
    {
        m_windowFaults.clear();
        m_requestFaults.clear();
        m_windows = 0;
        m_requests = 0;
    }

    // Views a test shows in a window of its own (a host, a page, a tab alone): not windows the app opens.
    static bool scaffolding(const QWidget* window)
    {
        static const QStringList classes{"QWidget", "GameAccViewController", "CVRealNameVerifiedViewController"};
        return classes.contains(QString::fromLatin1(window->metaObject()->className()));
    }

    void visit(const QString& state, bool) override
    {
        QWidget* owner = Ui::owningWindow();
        QWindow* ownerHandle = owner ? owner->windowHandle() : nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = window->windowType();
            if (window == owner || !window->isVisible() || scaffolding(window) ||
                (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool)) {
                continue;
            }
            ++m_windows;
            const QString name = QString::fromLatin1(window->metaObject()->className());
            if (!ownerHandle || !window->windowHandle() || window->windowHandle()->transientParent() != ownerHandle) {
                m_windowFaults.append(state + ": " + name + " is not the main window's");
                continue;
            }
            // The part of the main window on its screen, where a window kept on the screen can be.
            const QRect over = owner->frameGeometry() & owner->screen()->availableGeometry();
            const QRect at = window->frameGeometry();
            // Over it: within that part, or, larger than it, over its middle (a window that opens
            // at the screen's edge and only reaches into the main window is beside it).
            const bool fits = at.width() <= over.width() && at.height() <= over.height();
            if (!(fits ? over.contains(at) : at.contains(over.center())) || window->screen() != owner->screen()) {
                m_windowFaults.append(QStringLiteral("%1: %2 at %3,%4 %5x%6 does not stand over the main window")
                                          .arg(state, name)
                                          .arg(at.x())
                                          .arg(at.y())
                                          .arg(at.width())
                                          .arg(at.height()));
            }
        }
        for (const AppNetworkSession* session : AppNetworkSession::live()) {
            if (session->transferTimeout() <= 0) {
                m_requestFaults.append(state + ": a network session has no time-out");
            }
            for (const QNetworkReply* reply : session->inFlight()) {
                ++m_requests;
                if (reply->request().transferTimeout() <= 0) {
                    m_requestFaults.append(state + ": " + reply->url().path() + " may never end");
                }
            }
        }
    }

    void verifyNoFaults(bool windowsShown)
    {
        if (!showFaults(m_windowFaults + m_requestFaults)) {
            return;
        }
        QVERIFY(!windowsShown || m_windows > 0);
        QVERIFY2(m_windowFaults.isEmpty(),
                 qPrintable(QStringLiteral("%1 windows stand apart from the main window").arg(m_windowFaults.size())));
        QVERIFY2(m_requestFaults.isEmpty(),
                 qPrintable(QStringLiteral("%1 requests may never end").arg(m_requestFaults.size())));
    }

private slots:
    void mainWindow()
    {
        walkMainWindow(QSize(1000, 660));
        verifyNoFaults(false);
    }
    void alerts()
    {
        OwnerWindow owner(*m_ctx);
        QVERIFY(owner.exposed);
        walkAlerts();
        verifyNoFaults(true);
    }
    void zoneAndNodeWindow()
    {
        OwnerWindow owner(*m_ctx);
        QVERIFY(owner.exposed);
        walkZoneAndNodeWindow();
        verifyNoFaults(true);
    }
    void windows()
    {
        OwnerWindow owner(*m_ctx);
        QVERIFY(owner.exposed);
        walkWindows();
        verifyNoFaults(true);
    }
    void pageWindows()
    {
        OwnerWindow owner(*m_ctx);
        QVERIFY(owner.exposed);
        walkPageWindows();
        verifyNoFaults(true);
    }
    void emptyAndFailedStore()
    {
        OwnerWindow owner(*m_ctx);
        QVERIFY(owner.exposed);
        walkEmptyAndFailedStore();
        verifyNoFaults(false);
    }
    void launchAdvert()
    {
        walkLaunchAdvert();
        verifyNoFaults(false);
    }
    // A log upload on its way, with the service silent: its exchange has a time-out too.
    void logUploadOnItsWay()
    {
        OwnerWindow owner(*m_ctx);
        QVERIFY(owner.exposed);
        m_server.mode(QStringLiteral("/api/common_bll/v1/external/all_log/action/upload"), QStringLiteral("hold"));
        m_ctx->macLog.setRecordingLog(true);
        m_ctx->macLog.addLog(KVMacLogType::normal, QStringLiteral("line"));
        CVUploadLogAlertWindowController& log = CVUploadLogAlertWindowController::shared(*m_ctx);
        log.showWindow();
        log.uploadButtonClicked();
        QVERIFY(waitUntil([]() {
            for (const AppNetworkSession* session : AppNetworkSession::live()) {
                if (!session->inFlight().isEmpty()) {
                    return true;
                }
            }
            return false;
        }));
        visit(QStringLiteral("log upload, uploading"), false);
        m_server.release(QStringLiteral("/api/common_bll/v1/external/all_log/action/upload"));
        log.close();
        QVERIFY(m_requests > 0);
        verifyNoFaults(true);
    }
};

CORVANE_TEST_MAIN(TestWindowsAndRequests)
#include "TestWindowsAndRequests.moc"
