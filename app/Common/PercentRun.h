// A percentage that moves in a straight line from a start to a destination over a time. The time
// is read from the clock at every step (about 60 steps a second, as the screen refreshes), so a
// late step does not slow the run; the owner is told of every step.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

class PercentRun : public QObject {
    Q_OBJECT
public:
    explicit PercentRun(QObject* parent = nullptr);

    // Stops the run in progress, then starts one from `from` to `to` over `durationSeconds` (0 or
    // less: the destination at the first step).
    void start(double from, double to, double durationSeconds);
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    // The destination once the run is over, else linear between start and destination.
    double currentValue() const;

    double startingValue() const { return m_startingValue; }
    double destinationValue() const { return m_destinationValue; }
    double progress() const { return m_progress; }   // seconds elapsed in the run
    double totalTime() const { return m_totalTime; } // the run's length in seconds

    // Runs after every step with the value then (the run has stopped when it is over).
    std::function<void(double value)> stepped;

private:
    void step();

    QTimer m_timer; // owned here, so it never outlives its owner
    QElapsedTimer m_clock;
    qint64 m_latestUpdate = 0;
    double m_startingValue = 0;
    double m_destinationValue = 0;
    double m_progress = 0;
    double m_totalTime = 0;
};
