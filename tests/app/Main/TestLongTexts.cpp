// Every window and screen of the app, in each of its states, filled with texts longer than any
// label: the user's name, games, zones, nodes, devices, news, notices, messages, errors, toasts and
// alert texts (the walk of AppWalk.h). In each state every label that shows text in any open window
// must draw it whole inside the part of it on screen (a label that shortens its text shows its start
// and "…", a wrapped one the lines its height holds), and no label's text may lie on another
// control. The labels are found in the open windows as they are, so a view added later is checked
// as well. Where the application screen's error line is cut, its tooltip holds the whole message.
#include "AppTestMain.h"
#include "AppWalk.h"
#include "Common/ElidedLabel.h"
#include "LabelFit.h"
#include "Screenshots.h"

#include <QRegularExpression>

class TestLongTexts : public AppWalkTest {
    Q_OBJECT
private:
    QStringList m_faults;
    // States that showed the application screen's error line cut, with an error code in its message.
    int m_cutErrorLines = 0;

    void afterWalkInit() override
    {
        m_faults.clear();
        m_cutErrorLines = 0;
    }
    void visit(const QString& state, bool supplied) override
    {
        check(state, supplied);
        checkErrorLine(state);
    }

    // The application screen's error line, where it is cut, gives the whole message (with its error
    // code at the end) as its tooltip.
    void checkErrorLine(const QString& state)
    {
        const MainViewController* window = AppWalkTest::mainWindow();
        const auto* screen = window ? qobject_cast<AppNewAccViewController*>(window->currentScreen()) : nullptr;
        if (!screen || !screen->isVisible() || !screen->errorLabel()->isVisible() ||
            !screen->errorLabel()->isElided()) {
            return;
        }
        const ElidedLabel* line = screen->errorLabel();
        if (line->fullText().contains(QRegularExpression(QStringLiteral("错误码：\\d+$")))) {
            ++m_cutErrorLines;
        }
        if (line->toolTip() != screen->errorText()) {
            m_faults.append(state + QStringLiteral(": the cut error line \"%1\" has the tooltip \"%2\", not \"%3\"")
                                        .arg(line->text(), line->toolTip(), screen->errorText()));
        }
    }

    // Notes what is wrong with the labels of every open window in this state, and keeps a picture
    // of each window. Where the state shows texts from outside, some of them must be shortened
    // (else they were not long enough to test anything).
    void check(const QString& state, bool supplied = true)
    {
        QTest::qWait(60); // layouts and texts settle
        int checked = 0;
        int shortened = 0;
        for (const QString& fault : labelfit::faults(&checked, &shortened)) {
            m_faults.append(state + QStringLiteral(": ") + fault);
        }
        if (supplied && shortened == 0) {
            m_faults.append(state +
                            QStringLiteral(": %1 labels shown, %2 of them shortened").arg(checked).arg(shortened));
        }
        int index = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                QString name = QStringLiteral("long-texts-%1-%2").arg(state).arg(index++);
                name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("-"));
                saveScreenshot(window, name);
            }
        }
    }
    // Fails the test on the faults noted (a walk that failed on its way has said why).
    void verifyNoFaults()
    {
        if (showFaults(m_faults)) {
            QVERIFY2(m_faults.isEmpty(), faultCount(m_faults, "labels in fault").constData());
        }
    }

private slots:
    // The main window at 1000 x 660 and at its 900 x 600 minimum, and every other window.
    void states_data() { addWalkRows({QSize(1000, 660), QSize(900, 600)}); }
    void states()
    {
        walkRow();
        verifyNoFaults();
        QFETCH(QString, walk);
        if (walk == QLatin1String("main window") && !QTest::currentTestFailed()) {
            QVERIFY2(m_cutErrorLines > 0, "no state showed the application screen's error line cut");
        }
    }
};

CORVANE_TEST_MAIN(TestLongTexts)
#include "TestLongTexts.moc"
