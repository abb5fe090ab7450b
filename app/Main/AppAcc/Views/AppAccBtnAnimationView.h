// The application screen's large round start button with its five faces: ready, failed, starting
// (with the percentage ring), running (with the elapsed time) and stopping. A click on the ready or
// failed face asks to start, on the running face to stop; the owner alone picks the face.
#pragma once

#include <QWidget>
#include <functional>

class CircularProgressBarView;
class QLabel;
class QPushButton;
class SpinnerView;

class AppAccBtnAnimationView : public QWidget {
    Q_OBJECT
public:
    enum class Face { start, failed, running, starting, stopping };

    // The length of the press animation.
    static constexpr int PressMs = 300;

    explicit AppAccBtnAnimationView(QWidget* parent = nullptr);

    std::function<void()> startAccBlock;
    std::function<void()> stopAccBlock;
    // Where the clicks are reported.
    std::function<void(const QString& event)> reportEvent;

    // The faces (queued on the main queue).
    void showStart();
    void showFailed();
    void showSuccess();
    void showConnecting();
    void showDisconnecting();

    // The owner's operations.
    void playClickAnimation(std::function<void()> completion);
    void showProgress(double from, bool continueFromCurrent, double to, double duration,
                      std::function<void()> completion = {});
    void showAccelerating();
    void showStopped(bool failed);

    void handleClick();
    Face face() const { return m_face; }
    QPushButton* button() const { return m_button; }
    QLabel* accTimeLabel() const { return m_accTimeLabel; }
    CircularProgressBarView* progressView() const { return m_progressView; }
    bool accingAnimationShown() const;
    bool ringRotating() const;

private:
    void setFace(Face face);

    Face m_face = Face::start;
    QLabel* m_faceLabel;
    QLabel* m_accTimeLabel;
    QPushButton* m_button;
    CircularProgressBarView* m_progressView;
    SpinnerView* m_ringRotation;
    QWidget* m_accingAnimationView;
    std::function<void()> m_finish;
};
