// A view that turns (its angle moves on every 40 ms and it redraws) while it is asked to and is on
// screen: hidden, it stops, so a hidden one costs no timer; shown again while asked, it turns again.
// Subclasses draw themselves at angle().
#pragma once

#include <QTimer>
#include <QWidget>

class TurningView : public QWidget {
    Q_OBJECT
public:
    // One whole turn in `turnMs` milliseconds; a negative time turns the other way.
    TurningView(QWidget* parent, int turnMs);

    // The view is really turning now.
    bool isTurning() const { return m_timer.isActive(); }
    double angle() const { return m_angle; }

protected:
    void setTurning(bool turning);
    bool wantsTurning() const { return m_wanted; }
    // Puts the view back at its start (angle 0).
    void resetAngle();

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();

    QTimer m_timer;
    bool m_wanted = false;
    double m_angle = 0;
};
