// The application screen's large round start button: the round button with its five faces
// (btnView), the percentage ring shown while starting (progressView) and the looping animation
// while running (accingAnimationView), one over the other. A click on the ready or failed face asks
// to start, on the running face to stop (each reported as a usage event); the owner alone picks
// the face, and reaches the parts directly for the percentage and the elapsed time.
#pragma once

#include "AppAccBtnContentView.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class AppAccProgressBarView;
class QPropertyAnimation;
class QLabel;
class SpinnerView;

class AppAccBtnAnimationView : public QWidget {
    Q_OBJECT
public:
    using Face = AppAccBtnContentView::Face;

    // The length of the press animation.
    static constexpr int PressMs = 300;

    explicit AppAccBtnAnimationView(QWidget* parent = nullptr);

    std::function<void()> startAccBlock;
    std::function<void()> stopAccBlock;
    // Where the clicks are reported.
    std::function<void(const QString& event)> reportEvent;

    // The owner's operations.
    void playClickAnimation(std::function<void()> completion);
    void showProgress(double from, bool continueFromCurrent, double to, double duration,
                      std::function<void()> completion = {});
    void showAccelerating();
    void showStopped(bool failed);
    void showDisconnecting();
    // Hides the running animation and stops it.
    void hideAccingAnimation();

    AppAccBtnContentView* btnView() const { return m_btnView; }
    AppAccProgressBarView* progressView() const { return m_progressView; }
    Face face() const { return m_btnView->face(); }
    void handleClick() { m_btnView->handleClick(); }
    QLabel* accTimeLabel() const { return m_btnView->accTimeLabel(); }
    bool accingAnimationShown() const;
    bool ringRotating() const;

private:
    // Stops the ring's turn (when it turns) and hides the ring.
    void hideRing();
    // Puts the ring back to 0 with no run that could still finish.
    void resetRing();

    AppAccBtnContentView* m_btnView;
    AppAccProgressBarView* m_progressView;
    SpinnerView* m_accingAnimationView;
    // Counts the ring's runs: a finish queued by an earlier run than the last is dropped.
    int m_runs = 0;
    // The press animation while it plays.
    QPointer<QPropertyAnimation> m_press;
};
