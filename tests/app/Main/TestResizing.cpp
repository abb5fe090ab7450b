// Every window and screen of the app, in each of its states (the walk of AppWalk.h), with every
// panel, overlay and pop-up of the state open, while its window changes size: the main window goes
// 1000 x 660 → 900 x 600 → 1200 x 760 → 1000 x 660, any other window that may be resized shrinks,
// grows and comes back. At every step every view laid over another keeps its place over its host
// and every view a layout places keeps its edges, its centring, the centre line it shared with
// the views of its row and its distance to the view above it (LayoutChecks.h): a window that may be
// resized keeps its views' relations, not only their room. The progress panel covers its whole
// host, the toast stands in its host's middle, and every control lies whole inside its window and
// on no other control. Moved, every window keeps what is laid over it, its pop-ups too (those made
// without a parent among them) at their places. Where a grid of game tiles shows, the main window takes every width
// from its least to 1600, and at each the grid shows every tile whole.
#include "AppTestMain.h"
#include "AppWalk.h"
#include "LayoutChecks.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Screenshots.h"

#include <QRegularExpression>

class TestResizing : public AppWalkTest {
    Q_OBJECT
private:
    QStringList m_faults;

    void afterWalkInit() override { m_faults.clear(); }

    void visit(const QString& state, bool) override
    {
        settle();
        check(state, QStringLiteral("as opened"));
        const layoutcheck::Placements before = layoutcheck::placements();
        for (QWidget* window : resizableWindows()) {
            const QSize start = window->size();
            for (const QSize& size : steps(window)) {
                resizeTo(window, size);
                check(state,
                      QStringLiteral("%1 at %2x%3").arg(describeWindow(window)).arg(size.width()).arg(size.height()));
                note(state, size, layoutcheck::placementFaults(before));
            }
            if (hasGrid(window)) {
                everyWidth(state, window);
            }
            resizeTo(window, start);
        }
        // A move of the window: what is laid over it, the pop-ups with or without a parent among
        // them, goes with it.
        for (QWidget* window : resizableWindows()) {
            const QPoint start = window->pos();
            for (const QPoint& offset : {QPoint(40, 30), QPoint(-25, 15)}) {
                moveTo(window, start + offset);
                note(state + QStringLiteral(", moved by (%1,%2)").arg(offset.x()).arg(offset.y()), {},
                     layoutcheck::placementFaults(before));
            }
            moveTo(window, start);
        }
    }

    void moveTo(QWidget* window, const QPoint& to)
    {
        window->move(to);
        QVERIFY(waitUntil([window, to]() { return window->pos() == to; }));
        settle();
    }

    // The windows of the state whose size a user may change: the main window when it shows, else
    // every other that is not fixed.
    QList<QWidget*> resizableWindows() const
    {
        if (mainWindow() && mainWindow()->isVisible()) {
            return {mainWindow()};
        }
        QList<QWidget*> windows;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowType() != Qt::Popup &&
                window->minimumSize() != window->maximumSize()) {
                windows.append(window);
            }
        }
        return windows;
    }

    QList<QSize> steps(const QWidget* window) const
    {
        if (window == mainWindow()) {
            return {QSize(900, 600), QSize(1200, 760), QSize(1000, 660)};
        }
        const QSize size = window->size();
        return {(size - QSize(100, 60)).expandedTo(window->minimumSize()),
                (size + QSize(200, 100)).boundedTo(window->maximumSize()), size};
    }

    static QString describeWindow(const QWidget* window)
    {
        return QString::fromLatin1(window->metaObject()->className());
    }

    static bool hasGrid(const QWidget* window)
    {
        for (const GameGrid* grid : window->findChildren<GameGrid*>()) {
            if (grid->isVisible() && !grid->tiles().isEmpty()) {
                return true;
            }
        }
        return false;
    }

    // Lets the layouts, and what waits for them, settle.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    void resizeTo(QWidget* window, const QSize& size)
    {
        window->resize(size);
        QVERIFY(waitUntil([window, size]() { return window->size() == size; }));
        settle();
    }

    // Every width the main window may take, up to 1600, at its least height: the grids' tiles whole.
    void everyWidth(const QString& state, QWidget* window)
    {
        const int height = window->minimumHeight();
        for (int width = window->minimumWidth(); width <= 1600; ++width) {
            resizeTo(window, QSize(width, height));
            QStringList faults;
            for (const GameGrid* grid : window->findChildren<GameGrid*>()) {
                if (grid->isVisible()) {
                    faults += layoutcheck::controlFaults(grid);
                }
            }
            note(state, window->size(), faults);
        }
    }

    // The faults of the state at this step: the views' places, the controls, the shared panels.
    void check(const QString& state, const QString& step)
    {
        QStringList faults = layoutcheck::controlFaults();
        if (KVProgressHUD* hud = KVProgressHUD::shared(); hud && hud->isVisible() && hud->parentWidget()) {
            if (hud->geometry() != hud->parentWidget()->rect()) {
                faults.append(QStringLiteral("the progress panel %1 does not cover its host %2 %3")
                                  .arg(labelfit::rectText(hud->geometry()), labelfit::describe(hud->parentWidget()),
                                       labelfit::rectText(hud->parentWidget()->rect())));
            }
        }
        if (WJToastView* toast = WJToastView::shared(); toast && toast->isVisible() && toast->parentWidget()) {
            const QRect room = toast->parentWidget()->rect();
            const QRect at = toast->geometry();
            if (!room.contains(at) || !layoutcheck::centredIn(at.x(), at.width(), room.width()) ||
                !layoutcheck::centredIn(at.y(), at.height(), room.height())) {
                faults.append(QStringLiteral("the toast %1 is not in the middle of its host %2")
                                  .arg(labelfit::rectText(at), labelfit::rectText(room)));
            }
        }
        note(state + QStringLiteral(", ") + step, {}, faults);
    }

    void note(const QString& where, const QSize& size, const QStringList& faults)
    {
        if (faults.isEmpty()) {
            return;
        }
        const QString at =
            size.isValid() ? QStringLiteral("%1 at %2x%3").arg(where).arg(size.width()).arg(size.height()) : where;
        for (const QString& fault : faults) {
            m_faults.append(at + QStringLiteral(": ") + fault);
        }
        // The windows as they were, to look at.
        int index = 0;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                QString name = QStringLiteral("resizing-%1-%2").arg(at).arg(index++);
                name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9-]+")), QStringLiteral("-"));
                saveScreenshot(window, name);
            }
        }
    }

    void verifyNoFaults()
    {
        m_faults.removeDuplicates();
        if (showFaults(m_faults)) {
            QVERIFY2(m_faults.isEmpty(), faultCount(m_faults, "views out of place").constData());
        }
    }

private slots:
    // The main window opened at 1000 x 660 (its steps take it to the other sizes), and every other
    // window.
    void states_data() { addWalkRows({QSize(1000, 660)}); }
    void states()
    {
        walkRow();
        verifyNoFaults();
    }
};

CORVANE_TEST_MAIN(TestResizing)
#include "TestResizing.moc"
