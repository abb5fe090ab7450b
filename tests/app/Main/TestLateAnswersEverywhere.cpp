// Late answers over every window and state of the walk (AppWalk.h): every request the app sends to
// the test server is held, and the walk's own waits let through only what the walk waits for.
// The requests still held when a state is visited are that state's: they were sent while it was
// reached or shown and the user did not wait for them. When the user moves on (the walk's next
// step that waits: another screen, category, search or game, a panel or window closed) the step's
// own answers come first, then those, late; once the app has taken every one of them in, no
// window has opened or closed, the progress panel and the toasts are as they were, no view made
// since the answers were asked for (which cannot have asked them) shows, hides, moves or changes
// its text, and no view shows a text of an earlier answer over a later one's (the server starts
// every name and title with the number of the request it answers). At the end of a walk its
// windows close and the last state's answers come after them.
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
#include <QProgressBar>
#include <QRegularExpression>

namespace {

// What shows: each view shown, with what it looks like (where, how large, its text). The views
// are only keys here: one may be gone by the time two sights are compared.
struct View {
    QString look;
    QString name;
    const QWidget* parent = nullptr;
    bool overlay = false; // the progress panel or a toast, or in one
    bool byClock = false; // that goes by itself
};
struct Seen {
    QHash<const QWidget*, View> views;
    QSet<const QWidget*> windows;
};

bool sharedOverlay(const QWidget* view, bool* byClock);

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
    View& entry = seen.views[view];
    entry.look =
        QStringLiteral("at %1,%2 %3x%4 %5").arg(at.x()).arg(at.y()).arg(view->width()).arg(view->height()).arg(shows);
    entry.name = nameOf(view);
    entry.parent = view->isWindow() ? nullptr : view->parentWidget();
    entry.overlay = sharedOverlay(view, &entry.byClock);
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
// panel that goes by itself, change by the clock as well, as does a web page's load bar (the page
// engine's own progress, of a load the test does not see).
bool sharedOverlay(const QWidget* view, bool* byClock)
{
    if (qobject_cast<const QProgressBar*>(view)) {
        *byClock = true;
        return true;
    }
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

// The numbers of the requests whose answers a view's text came from: the server starts every name
// and title it hands out with it.
QList<qint64> answersOf(const QString& look)
{
    static const QRegularExpression tag(QStringLiteral("\u27e8(\\d+)\u27e9"));
    QList<qint64> answers;
    for (QRegularExpressionMatchIterator it = tag.globalMatch(look); it.hasNext();) {
        answers.append(it.next().captured(1).toLongLong());
    }
    return answers;
}

// The latest of them, -1 when none.
qint64 answerOf(const QString& look)
{
    const QList<qint64> answers = answersOf(look);
    return answers.isEmpty() ? -1 : *std::max_element(answers.cbegin(), answers.cend());
}

// The question a request asks: its method, path, terms and body.
QString questionOf(const QJsonValue& request)
{
    const QJsonObject query = request[QStringLiteral("query")].toObject();
    QStringList terms;
    for (auto it = query.constBegin(); it != query.constEnd(); ++it) {
        terms.append(it.key() + QLatin1Char('=') + it.value().toString());
    }
    return request[QStringLiteral("method")].toString() + QLatin1Char(' ') +
           request[QStringLiteral("path")].toString() + QLatin1Char('?') + terms.join(QLatin1Char('&')) +
           QLatin1Char(' ') + request[QStringLiteral("body")].toString();
}

// The requests of `late` whose question the app has asked again since, each with the number of the
// later request: their answers are to a question the app no longer waits on.
QHash<qint64, qint64> askedAgain(const QJsonArray& record, const QSet<qint64>& late)
{
    QHash<QString, qint64> lastAsked;
    for (const QJsonValue& request : record) {
        lastAsked.insert(questionOf(request), request[QStringLiteral("seq")].toInteger());
    }
    QHash<qint64, qint64> again;
    for (const QJsonValue& request : record) {
        const qint64 seq = request[QStringLiteral("seq")].toInteger();
        const qint64 last = lastAsked.value(questionOf(request));
        if (late.contains(seq) && last > seq) {
            again.insert(seq, last);
        }
    }
    return again;
}

// The changes from `before` to `after` that no view that asked can account for: a view's text
// that an earlier answer put back over a later one's; a window opened or
// closed; the progress panel or a toast changed (but by the clock); a view made since the answers
// were asked for (not in `asking`, the views alive then: it cannot have asked) shown, hidden, moved,
// resized or given another text. A view alive then may still ask the same (the main window its
// notices, a screen its pictures); its answers to a question it no longer asks are kept from it
// by its gates: an answer it takes that is older than the one it shows, or to a question it has
// asked again since (`again`: the late requests asked again, each with the later one), is a fault.
QStringList unaccounted(const QSet<const QWidget*>& asking, const Seen& before, const Seen& after, qint64 late,
                        const QHash<qint64, qint64>& again)
{
    // The views that show an answer to a request after the late ones (the step's own, which may
    // still come in while the late ones do), with every view around them: their changes are that
    // answer's.
    QSet<const QWidget*> ownAnswer;
    for (auto it = after.views.cbegin(); it != after.views.cend(); ++it) {
        if (answerOf(it.value().look) > late) {
            for (const QWidget* at = it.key(); at && !ownAnswer.contains(at); at = after.views.value(at).parent) {
                ownAnswer.insert(at);
            }
        }
    }
    QStringList changes;
    for (const View& view : after.views) {
        for (const qint64 answer : answersOf(view.look)) {
            if (again.contains(answer)) {
                changes.append(QStringLiteral("%1 shows the answer to request %2, asked again as %3: %4")
                                   .arg(view.name)
                                   .arg(answer)
                                   .arg(again.value(answer))
                                   .arg(view.look));
                break;
            }
        }
    }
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
        const bool changed = what == QLatin1String("changed ");
        for (auto it = from.views.cbegin(); it != from.views.cend(); ++it) {
            const QWidget* view = it.key();
            const View& was = it.value();
            const bool gone = !to.views.contains(view);
            if (changed ? gone || to.views.value(view).look == was.look : !gone) {
                continue;
            }
            if (changed && answerOf(was.look) > answerOf(to.views.value(view).look) &&
                answerOf(to.views.value(view).look) >= 0) {
                changes.append(QStringLiteral("an earlier answer replaced a later one in ") + was.name +
                               QLatin1Char(' ') + was.look + QStringLiteral(" -> ") + to.views.value(view).look);
                continue;
            }
            if (was.overlay ? was.byClock || ownAnswer.contains(was.parent) : asking.contains(view)) {
                continue;
            }
            if (ownAnswer.contains(view)) {
                continue;
            }
            if (gone && was.parent && !to.views.contains(was.parent)) {
                continue; // its view went with it: one change
            }
            changes.append(what + was.name + QLatin1Char(' ') + was.look +
                           (changed ? QStringLiteral(" -> ") + to.views.value(view).look : QString()));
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
    qint64 m_mark = -1;       // the last request sent before the state visited last
    qint64 m_releasedTo = -1; // the last request the test has let go (its answer may be on its way)
    QString m_state;          // the states visited since the walk last waited
    int m_late = 0;           // answers that came late over the walk
    QStringList m_faults;
    QList<QPointer<QWidget>> m_asking; // the views alive in that state

    void afterWalkInit() override
    {
        m_mark = -1;
        m_releasedTo = -1;
        m_state.clear();
        m_late = 0;
        m_faults.clear();
        m_asking.clear();
        m_server.setState(QStringLiteral("tag_texts"), true);
        m_server.holdNew(true);
    }

    // The number of the last request the server has had.
    qint64 lastRequest()
    {
        const QJsonArray record = m_server.requests();
        return record.isEmpty() ? -1 : record.last()[QStringLiteral("seq")].toInteger();
    }

    // Lets the held requests from `from` to `to` (all that follow when negative) go; their answers
    // come at once.
    void release(qint64 from, qint64 to = -1)
    {
        const qint64 last = lastRequest();
        m_releasedTo = std::max(m_releasedTo, to < 0 ? last : std::min(to, last));
        m_server.releaseHeld(from, to < 0 ? -1 : to);
    }

    // Every exchange of the app on its way has reached the server and is kept there (held, or
    // answered slowly): every answer the server sent, or is sending after the test let it go, is
    // taken in by its handler. An exchange may wait in its session behind six held ones (a session's connections
    // to one server).
    bool requestsReachedServer(bool report = false)
    {
        const bool reached = ::waitUntil([this]() {
            QHash<QString, int> kept;
            for (const QJsonValue& request : m_server.pending()) {
                const bool onItsWay = !request[QStringLiteral("held")].toBool() &&
                                      request[QStringLiteral("seq")].toInteger() <= m_releasedTo;
                if (!onItsWay) {
                    ++kept[request[QStringLiteral("path")].toString()];
                }
            }
            for (const AppNetworkSession* session : AppNetworkSession::live()) {
                int there = 0;
                int missing = 0;
                // A reply is the app's until its handler has taken it in and let it go: one that
                // has finished may still wait for its handler.
                for (const QNetworkReply* reply : session->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
                    int& count = kept[reply->url().path()];
                    if (count > 0) {
                        --count;
                        ++there;
                    } else {
                        ++missing;
                    }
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
    // nothing the user sees changes but what the views alive when they asked may still take in.
    void lateAnswersCome(qint64 upTo, const QString& now)
    {
        QStringList paths;
        QSet<qint64> late;
        for (const QJsonValue& request : m_server.pending()) {
            if (request[QStringLiteral("held")].toBool() && request[QStringLiteral("seq")].toInteger() <= upTo) {
                paths.append(request[QStringLiteral("path")].toString());
                late.insert(request[QStringLiteral("seq")].toInteger());
            }
        }
        if (paths.isEmpty()) {
            return;
        }
        m_late += static_cast<int>(paths.size());
        qInfo().noquote() << now << QStringLiteral(": %1 late answers of").arg(paths.size()) << m_state << ":"
                          << paths.join(QLatin1Char(' '));
        const Seen before = seenNow();
        release(0, upTo);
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
        const QStringList changes = unaccounted(asking, before, seenNow(), upTo, askedAgain(m_server.requests(), late));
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

    // The user moved on from the states visited since the walk last waited, and the walk waits for
    // what comes next: the step's own answers come first (the new question answered), then those
    // states' answers, late.
    void walkWaitBegins() override
    {
        m_server.holdNew(false);
        release(m_mark + 1);
        QVERIFY(requestsReachedServer(true));
        // A question of the step's own that waits behind six held ones (a session's connections to
        // one server) goes out as the late answers free the way, and is held till they are taken in.
        m_server.holdNew(true);
        lateAnswersCome(m_mark, QStringLiteral("the step after ") + m_state);
        m_server.holdNew(false);
        release(m_mark + 1);
        m_state.clear();
    }
    void walkWaitEnds() override { m_server.holdNew(true); }

    // A state reached: the requests sent so far are held till the user moves on from it (the walk's
    // next wait follows the step that moves on; a step that waits for nothing, as opening the
    // settings menu over the screen, leaves the user where the answers were asked for).
    void visit(const QString& state, bool) override
    {
        QVERIFY(requestsReachedServer()); // this state's requests are all counted as its own
        m_state = m_state.isEmpty() ? state : m_state + QStringLiteral(", ") + state;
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
        if (showFaults(m_faults)) {
            QVERIFY2(m_faults.isEmpty(), faultCount(m_faults, "states changed on late answers").constData());
        }
    }

private slots:
    void walks_data() { addWalkRows({QSize(1000, 660)}); }
    void walks()
    {
        walkRow();
        walkEnds();
        QFETCH(QString, walk);
        const QStringList asking{QStringLiteral("main window"), QStringLiteral("zone and node window")};
        QVERIFY2(!asking.contains(walk) || m_late > 0, "the walk's views asked nothing that came late");
    }
};

CORVANE_TEST_MAIN(TestLateAnswersEverywhere)
#include "TestLateAnswersEverywhere.moc"
