// The app-wide acceleration state as the account needs it: whether an acceleration runs, and
// stopping it at sign-out. The start pipeline and the helper connection build on this class.
#pragma once

#include <QObject>

class AcceleratorProcessManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isAccelerating() const { return m_accelerating; }
    void setAccelerating(bool accelerating) { m_accelerating = accelerating; }
    // Stops the running acceleration because the user signs out.
    void stopAccOnLogout()
    {
        m_accelerating = false;
        emit stoppedOnLogout();
    }

signals:
    void stoppedOnLogout();

private:
    bool m_accelerating = false;
};
