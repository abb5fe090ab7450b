// The one way the app quits: the main window's close (without a tray), the tray's menu, Ctrl+Q and
// the end of the desktop session all ask here. Quitting while an acceleration is on asks first;
// while one is on or still starting, the app stops it and quits only once the stop and its report
// have left, so that the helper's engine is never left running (or starting) without the app.
#pragma once

#include <QObject>
#include <functional>

class AccelerationControl;
class QTimer;

class QuitController : public QObject {
    Q_OBJECT
public:
    enum class Outcome { quitNow, cancelled, stopping };

    // `terminate` ends the app (the shell's clean-up runs from it).
    QuitController(AccelerationControl& acceleration, std::function<void()> terminate, QObject* parent = nullptr);

    // The confirm function. With `mayAsk` false (a session that allows no questions) a running
    // acceleration is stopped without asking.
    Outcome requestQuit(bool mayAsk = true);
    bool isStopping() const { return m_stopping; }
    // How long a stop may take before the app quits anyway (the helper may be gone).
    void setStopTimeout(int milliseconds) { m_stopTimeoutMs = milliseconds; }

signals:
    void stopStarted();

private:
    void stopThenTerminate();
    void terminateOnce();

    AccelerationControl& m_acceleration;
    std::function<void()> m_terminate;
    bool m_stopping = false;
    bool m_terminated = false;
    int m_stopTimeoutMs = 15000;
};
