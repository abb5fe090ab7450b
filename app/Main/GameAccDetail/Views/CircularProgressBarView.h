// The green ring with a percentage in its middle that shows a game's start: each run moves the
// value from a start to a destination percentage over a time, following the screen's refresh;
// every tick reports the whole percentage, and a run that passes 99 reports 99 and then finishes.
#pragma once

#include <QWidget>
#include <functional>

class PercentLabel;
class PercentRun;

class CircularProgressBarView : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressBarView(QWidget* parent = nullptr);

    std::function<void()> fininskBlock;
    std::function<void(int percent)> progressBlock;

    void setProgress(double from, double to, double durationSeconds);
    // The value now: the destination once the run is over, else linear between start and end.
    double currentValue() const;
    bool isRunning() const;
    QString labelText() const;
    // Ring geometry for the current size (6-point line, 6 points inside the edge).
    double trackRadius() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void stepped(double value);

    PercentRun* m_run; // stands in for the display link, owned by the view so it never outlives it
    PercentLabel* m_progressLabel;
    double m_shown = 0;
};
