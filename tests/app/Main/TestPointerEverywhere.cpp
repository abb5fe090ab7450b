// The pointer on every place of every window and screen of the app, in each of its states (the walk
// of AppWalk.h): a click with any button but the left one, or a left release with no press before it,
// does nothing; the pointer entering a view, its window going to the background, the pointer leaving
// and the window coming back leave every view at rest. The places are found in the open windows as
// they are (PointerChecks.h), so a view added later is checked as well.
#include "AppTestMain.h"
#include "AppWalk.h"
#include "Common/UiHelpers.h"
#include "PointerChecks.h"

class TestPointerEverywhere : public AppWalkTest {
    Q_OBJECT
private:
    int m_opened = 0;
    QStringList m_clickFaults;
    QStringList m_hoverFaults;
    int m_places = 0;
    int m_hovered = 0;

    void afterWalkInit() override
    {
        m_opened = 0;
        m_clickFaults.clear();
        m_hoverFaults.clear();
        m_places = 0;
        m_hovered = 0;
        Ui::setUrlOpener([this](const QUrl&) { ++m_opened; });
    }

    void visit(const QString& state, bool) override
    {
        QTest::qWait(60); // layouts and texts settle
        const pointer::HoverCheck hover = pointer::hoverCheck();
        m_hovered += hover.hovered;
        qInfo().noquote() << state << ":" << hover.checked << "places," << hover.hovered
                          << "light up under the pointer";
        for (const QString& fault : hover.faults) {
            m_hoverFaults.append(state + QStringLiteral(": ") + fault);
        }
        for (const QString& fault : pointer::clickFaults([this]() { return m_opened; }, &m_places)) {
            m_clickFaults.append(state + QStringLiteral(": ") + fault);
        }
    }

    // Fails the test on the faults noted (a walk that failed on its way has said why, maybe because
    // a click acted: the faults noted till then are shown); the walk met views that light up under
    // the pointer, and places to click.
    void verifyNoFaults(bool hoverViews = true)
    {
        if (!showFaults(m_clickFaults + m_hoverFaults)) {
            return;
        }
        QVERIFY(m_places > 0);
        QVERIFY(!hoverViews || m_hovered > 0);
        QVERIFY2(m_clickFaults.isEmpty(), faultCount(m_clickFaults, "places act on other clicks").constData());
        QVERIFY2(m_hoverFaults.isEmpty(), faultCount(m_hoverFaults, "places keep a hover look").constData());
    }

private slots:
    void mainWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1000 x 660") << QSize(1000, 660);
        QTest::newRow("900 x 600") << QSize(900, 600);
    }
    void mainWindow()
    {
        QFETCH(QSize, size);
        walkMainWindow(size);
        verifyNoFaults();
    }
    void feedbackOverASmallView()
    {
        walkSmallHost();
        verifyNoFaults(false);
    }
    void alerts()
    {
        walkAlerts();
        verifyNoFaults();
    }
    void zoneAndNodeWindow()
    {
        walkZoneAndNodeWindow();
        verifyNoFaults();
    }
    void windows()
    {
        walkWindows();
        verifyNoFaults();
    }
    void pageWindows()
    {
        walkPageWindows();
        verifyNoFaults(false);
    }
    void emptyAndFailedStore()
    {
        walkEmptyAndFailedStore();
        verifyNoFaults(false);
    }
    void launchAdvert()
    {
        walkLaunchAdvert();
        verifyNoFaults(false);
    }
};

CORVANE_TEST_MAIN(TestPointerEverywhere)
#include "TestPointerEverywhere.moc"
