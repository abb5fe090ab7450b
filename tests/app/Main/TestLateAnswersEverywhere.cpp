// Late answers over every window and state of the walk (AppWalk.h): every request the app sends to
// the test server is held, and the walk's own waits let through only what the walk waits for.
// The requests still held when a state is visited are that state's: they were sent while it was
// reached or shown and the user did not wait for them. When the user moves on (the walk's next
// step: another screen, category, search or game, a panel or window closed) they are answered,
// late; once the app has taken every one of them in, what the user now sees (the windows shown,
// their views' places and texts) is the same as just before, and no window has opened.
// At the end of a walk its windows close and the last state's answers come after them.
#include "AppTestMain.h"
#include "AppWalk.h"
#include "Common/KVProgressHUD.h"
#include "Common/WJToastView.h"
#include "Network/AppNetworkSession.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPointer>

namespace {

// What shows: each view shown, with what it looks like (where, how large, its text).
struct Seen {
    QHash<const QWidget*, QString> looks;
    QSet<const QWidget*> windows;
};

QString nameOf(const QWidget* view)
{
    QStringList path;
    for (const QWidget* at = view; at; at = at->parentWidget()) {
        path.prepend(QString::fromLatin1(at->metaObject()->className()));
    }
    return path.join(QLatin1Char('/'));
}

void describe(const QWidget* view, const QWidget* window, Seen& seen)
{
    QString shows;
    if (const auto* label = qobject_cast<const QLabel*>(view)) {
        shows = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(view)) {
        shows = button->text();
    } else if (const auto* field = qobject_cast<const QLineEdit*>(view)) {
        shows = field->text();
    } else if (const auto* list = qobject_cast<const QAbstractItemView*>(view)) {
        shows = list->model() ? QStringLiteral("rows %1").arg(list->model()->rowCount()) : QString();
    }
    const QPoint at = view->mapTo(window, QPoint(0, 0));
    seen.looks.insert(
        view,
        QStringLiteral("at %1,%2 %3x%4 %5").arg(at.x()).arg(at.y()).arg(view->width()).arg(view->height()).arg(shows));
    for (const QObject* child : view->children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (widget && !widget->isWindow() && widget->isVisible()) {
            describe(widget, window, seen);
        }
    }
}

// What the user sees now: every window shown, with every view shown in it.
Seen seenNow()
{
    for (int i = 0; i < 3; ++i) { // what the last events queued is done
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    Seen seen;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            seen.windows.insert(window);
            describe(window, window, seen);
        }
    }
    return seen;
}

// The views the app shows over any other (the progress panel, a toast): shared by every view, so
// none may change them with an answer to a question it no longer asks. A toast, and a progress
// panel that goes by itself, change by the clock as well.
bool sharedOverlay(const QWidget* view, bool* byClock)
{
    for (const QWidget* at = view; at; at = at->parentWidget()) {
        if (qobject_cast<const WJToastView*>(at)) {
            *byClock = true;
            return true;
        }
        if (const auto* hud = qobject_cast<const KVProgressHUD*>(at)) {
            *byClock = hud->hasDismissTimer();
            return true;
        }
    }
    return false;
}

// The changes from `before` to `after` that no view that asked can account for: a window opened or
// closed; the progress panel or a toast changed (but by the clock); a view made since the answers
// were asked for (not in `asking`, the views alive then: it cannot have asked) shown, hidden, moved,
// resized or given another text. A view alive then may still ask the same (the main window its
// notices, a screen its pictures); its answers to a question it no longer asks are kept from it
// by its gates, which the table of late answers checks view by view.
QStringList unaccounted(const QSet<const QWidget*>& asking, const Seen& before, const Seen& after)
{
    QStringList changes;
    for (const QWidget* window : after.windows) {
        if (!before.windows.contains(window)) {
            changes.append(QStringLiteral("opened ") + nameOf(window));
        }
    }
    for (const QWidget* window : before.windows) {
        if (!after.windows.contains(window)) {
            changes.append(QStringLiteral("closed a window"));
        }
    }
    const auto compare = [&](const Seen& from, const Seen& to, const QString& what) {
        for (auto it = from.looks.cbegin(); it != from.looks.cend(); ++it) {
            const QWidget* view = it.key();
            const bool gone = !to.looks.contains(view);
            if (!gone && (what != QLatin1String("changed ") || to.looks.value(view) == it.value())) {
                continue;
            }
            if (gone && what == QLatin1String("changed ")) {
                continue;
            }
            bool byClock = false;
            const bool overlay = sharedOverlay(view, &byClock);
            if (overlay ? byClock : asking.contains(view)) {
                continue;
            }
            const QWidget* parent = view->parentWidget();
            if (gone && parent && !view->isWindow() && !to.looks.contains(parent)) {
                continue; // its view went with it: one change
            }
            changes.append(what + nameOf(view) + QLatin1Char(' ') + it.value() +
                           (gone ? QString() : QStringLiteral(" -> ") + to.looks.value(view)));
        }
    };
    compare(before, after, QStringLiteral("hidden "));
    compare(after, before, QStringLiteral("shown "));
    compare(before, after, QStringLiteral("changed "));
    return changes;
}

} // namespace

class TestLateAnswersEverywhere : public AppWalkTest {
    Q_OBJECT
private:
    qint64 m_mark = -1; // the last request sent before the state visited last
    QString m_state;    // that state
    int m_late = 0;     // answers that came late over the walk
    QStringList m_faults;
    QList<QPointer<QWidget>> m_asking; // the views alive in that state

    void afterWalkInit() override
    {
        m_mark = -1;
        m_state = QStringLiteral("the start");
        m_late = 0;
        m_faults.clear();
        m_asking.clear();
        m_server.holdNew(true);
    }

    // The number of the last request the server has had.
    qint64 lastRequest()
    {
        const QJsonArray record = m_server.requests();
        return record.isEmpty() ? -1 : record.last()[QStringLiteral("seq")].toInteger();
    }

    // Every exchange of the app on its way has reached the server and is kept there (held, or
    // its answer not yet sent): every answer the server sent is taken in. An exchange may wait in
    // its session behind six held ones (a session's connections to one server).
    bool requestsReachedServer(bool report = false)
    {
        const bool reached = ::waitUntil([this]() {
            QHash<QString, int> kept;
            for (const QJsonValue& request : m_server.pending()) {
                ++kept[request[QStringLiteral("path")].toString()];
            }
            for (const AppNetworkSession* session : AppNetworkSession::live()) {
                int there = 0;
                int missing = 0;
                for (const QNetworkReply* reply : session->inFlight()) {
                    int& count = kept[reply->url().path()];
                    count > 0 ? (--count, ++there) : ++missing;
                }
                if (missing > 0 && there < 6) {
                    return false;
                }
            }
            return true;
        });
        if (!reached && report) {
            qWarning() << "pending at the server:" << m_server.pending();
        }
        return reached;
    }

    // The held answers to the requests up to `upTo` come now, in the state the user is in (`now`):
    // nothing the user sees changes but in the views that asked (those shown when they asked).
    void lateAnswersCome(qint64 upTo, const QString& now)
    {
        QStringList paths;
        for (const QJsonValue& request : m_server.pending()) {
            if (request[QStringLiteral("held")].toBool() && request[QStringLiteral("seq")].toInteger() <= upTo) {
                paths.append(request[QStringLiteral("path")].toString());
            }
        }
        if (paths.isEmpty()) {
            return;
        }
        m_late += static_cast<int>(paths.size());
        qInfo().noquote() << now << QStringLiteral(": %1 late answers of").arg(paths.size()) << m_state << ":"
                          << paths.join(QLatin1Char(' '));
        const Seen before = seenNow();
        m_server.releaseHeld(0, upTo);
        if (!requestsReachedServer(true)) {
            m_faults.append(QStringLiteral("%1: the late answers of %2 were never taken in").arg(now, m_state));
            return;
        }
        QSet<const QWidget*> asking;
        for (const QPointer<QWidget>& view : std::as_const(m_asking)) {
            if (view) {
                asking.insert(view.data());
            }
        }
        const QStringList changes = unaccounted(asking, before, seenNow());
        if (!changes.isEmpty()) {
            QStringList shown;
            for (const QString& change : changes.mid(0, 4)) {
                shown.append(change.left(300));
            }
            m_faults.append(QStringLiteral("%1: %2 late answers of %3 (%4) changed what shows: %5")
                                .arg(now)
                                .arg(paths.size())
                                .arg(m_state, paths.join(QLatin1Char(' ')), shown.join(QStringLiteral(" | "))));
        }
    }

    // The user moved on from the state visited last and the walk waits for what comes next: the
    // state's answers come first, then the walk's own go through.
    void walkWaitBegins() override
    {
        lateAnswersCome(m_mark, QStringLiteral("the step after ") + m_state);
        m_server.holdNew(false);
        m_server.releaseHeld(m_mark + 1);
    }
    void walkWaitEnds() override { m_server.holdNew(true); }

    void visit(const QString& state, bool) override
    {
        lateAnswersCome(m_mark, state);
        QVERIFY(requestsReachedServer()); // this state's requests are all counted as its own
        m_state = state;
        m_mark = lastRequest();
        m_asking.clear();
        for (QWidget* view : QApplication::allWidgets()) {
            m_asking.append(view);
        }
    }

    // The walk is over: its windows close, then the last answers come; none opens a window.
    void walkEnds()
    {
        closeAllWindows();
        lateAnswersCome(std::numeric_limits<qint64>::max(), QStringLiteral("every window closed"));
        m_server.holdNew(false);
        m_server.releaseHeld(0);
        for (const QString& fault : std::as_const(m_faults)) {
            qWarning().noquote() << "FAULT" << fault;
        }
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(
            m_faults.isEmpty(),
            qPrintable(QStringLiteral("%1 states changed on late answers (the warnings above)").arg(m_faults.size())));
    }

private slots:
    void walks_data() { addWalkRows({QSize(1000, 660)}); }
    void walks()
    {
        walkRow();
        walkEnds();
        QFETCH(QString, walk);
        const QStringList asking{QStringLiteral("main window"), QStringLiteral("launch advert")};
        QVERIFY2(!asking.contains(walk) || m_late > 0, "the walk's views asked nothing that came late");
    }
};

CORVANE_TEST_MAIN(TestLateAnswersEverywhere)
#include "TestLateAnswersEverywhere.moc"
