// The end signals of a desktop session or a terminal (SIGTERM at logout or from `kill`, SIGINT from
// Ctrl-C) as a quit request on the GUI thread: the signal handler only writes the signal's number
// into a socket pair, and a notifier on the other end runs `quit` on the event loop, so the app
// quits through its one quit path (the stop of a running acceleration and its report) instead of
// ending on the spot.
#pragma once

#include <QObject>
#include <functional>
#include <initializer_list>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // One instance per process; the signals go back to their default action when it is destroyed.
    QuitSignals(std::initializer_list<int> signalNumbers, std::function<void(int)> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    void onReadable();

    std::function<void(int)> m_quit;
    QList<int> m_signals;
    QSocketNotifier* m_notifier = nullptr;
};
