// The ring line of the application screen's start: the green ring with a bright arc that turns
// clockwise, once in 2.5 s, for as long as it is asked to (and only while it is on screen).
#pragma once

#include "Common/TurningView.h"

class AppAccProgressBar : public TurningView {
    Q_OBJECT
public:
    static constexpr int TurnMs = 2500;
    // The bright part of the line.
    static constexpr double ArcDegrees = 90;

    explicit AppAccProgressBar(QWidget* parent = nullptr);

    void startRotating() { setTurning(true); }
    // Stops the turn and stands the ring back at its start.
    void stopRotating()
    {
        setTurning(false);
        resetAngle();
    }
    bool wantsRotating() const { return wantsTurning(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
