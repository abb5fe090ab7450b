// See QuitController.h.
#include "QuitController.h"

#include "AccelerationControl.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

// Decides whether the app may end now, and ends it only after a running acceleration was told to
// stop. requestQuit terminates at once when nothing runs; otherwise stopThenTerminate waits for
// the stop's report or a deadline, whichever comes first. Both lead to terminateOnce. The two
// flags are never reset, so repeated requests are harmless.
Q_LOGGING_CATEGORY(lcQuit, "corvane.quit")

QuitController::QuitController(AccelerationControl& acceleration, std::function<void()> terminate, QObject* parent)
    : QObject(parent), m_acceleration(acceleration), m_terminate(std::move(terminate))
{
}

QuitController::Outcome QuitController::requestQuit(bool mayAsk)
{
    if (m_stopping) {
        return Outcome::stopping;
    }
    if (m_acceleration.isAccelerating()) {
        if (!mayAsk) {
            stopThenTerminate();
            return Outcome::stopping;
        }
        // Set only by the confirm button; leaving the alert in another way counts as cancelling.
        bool confirmed = false;
        CVCustomerIconTitleAlertWindow::show(
            QStringLiteral("退出应用"), QStringLiteral("icon_alertWindow_header_info"),
            QStringLiteral("将断开正在加速的应用连接，确定退出？"), true,
            {QStringLiteral("取消"), QStringLiteral("确定")},
            {CVCustomerIconTitleAlertWindow::ButtonType::normal, CVCustomerIconTitleAlertWindow::ButtonType::highlight},
            true, {}, [&confirmed]() { confirmed = true; });
        if (!confirmed) {
            return Outcome::cancelled;
        }
        stopThenTerminate();
        return Outcome::stopping;
    }
    if (m_acceleration.isConnecting()) {
        // Nothing to confirm yet, but the engine must not go on starting once the app is gone.
        stopThenTerminate();
        return Outcome::stopping;
    }
    terminateOnce();
    return Outcome::quitNow;
}

void QuitController::stopThenTerminate()
{
    // Set before the signal, so a quit requested from a slot returns `stopping` and starts no
    // second stop.
    m_stopping = true;
    emit stopStarted();
    QPointer<QuitController> self(this);
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this]() {
        qCWarning(lcQuit) << "the acceleration did not report its stop in time; quitting anyway";
        terminateOnce();
    });
    deadline->start(m_stopTimeoutMs);
    m_acceleration.stopAcc([self, deadline]() {
        if (self) {
            // The timer is a child of the controller, so it is touched only while `self` is alive.
            deadline->stop();
            self->terminateOnce();
        }
    });
}

void QuitController::terminateOnce()
{
    if (m_terminated) {
        return;
    }
    // Set before the call, so a re-entrant request cannot terminate twice.
    m_terminated = true;
    m_terminate();
}
