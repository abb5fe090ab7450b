// The percentage ring shown while the application acceleration starts: the turning ring line with
// a big percentage in its centre. A run moves the percentage from a start to a destination over a
// time; one that reaches 100 stops there and runs `fininskBlock`. Turning the ring is the owner's
// call (`progressBar`, with `isAnimation` telling whether it turns).
#pragma once

#include <QWidget>
#include <functional>

class AppAccProgressBar;
class PercentLabel;
class PercentRun;

class AppAccProgressBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int Side = 220;

    explicit AppAccProgressBarView(QWidget* parent = nullptr);

    // Whether the owner has the ring line turning.
    bool isAnimation = false;
    // Runs once when the shown value reaches 100.
    std::function<void()> fininskBlock;

    // A run from `from` to `to` percent over `duration` seconds, replacing the one in progress.
    void setProgress(double from, double to, double duration);
    // The same, from the whole value shown now when `continueFromCurrent`.
    void animate(double from, bool continueFromCurrent, double to, double duration);
    void showPercent(int percent);

    // The whole value of the run now.
    int currentValue() const;
    bool isRunning() const;
    AppAccProgressBar* progressBar() const { return m_progressBar; }
    PercentLabel* progressLabel() const { return m_progressLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void stepped(double value);

    PercentRun* m_run;
    AppAccProgressBar* m_progressBar;
    PercentLabel* m_progressLabel;
};
