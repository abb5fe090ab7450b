// The layer laid over the game detail panel's picture that shows the start's progress: a shade
// that darkens the picture while a start runs and while accelerated, the progress ring, the
// "加速成功" badge that fades in and out when the ring completes, and the turning ring with its icon
// while the game stays accelerated. Where nothing shows, the picture underneath shows through.
// The owner shows and hides the parts; this view forwards the ring's percentages and runs the
// success sequence, then reports the finish. The badge belongs to the start that just completed:
// the owner takes it away when the acceleration stops or fails, or a new start begins, before its
// fade out.
#pragma once

#include <QWidget>
#include <functional>

class CircularProgressBarView;
class GameAccLoadingView;
class QLabel;

class GameAccAnimatedView : public QWidget {
    Q_OBJECT
public:
    // The success badge's fade in and its fade out.
    static constexpr int SuccessFadeMs = 500;

    explicit GameAccAnimatedView(QWidget* parent = nullptr);

    // On the main queue: the finish after the badge has shown, and each percentage of the ring.
    std::function<void()> fininskBlock;
    std::function<void(int percent)> progressBlock;

    // An image view of its own (empty unless given a picture) and the shade: black at 0.4.
    QLabel* gameIconView() const { return m_gameIconView; }
    QWidget* blurImageView() const { return m_blurImageView; }
    CircularProgressBarView* progressView() const { return m_progressView; }
    QWidget* successView() const { return m_successView; }
    GameAccLoadingView* accingView() const { return m_accingView; }
    QLabel* iconView() const { return m_iconView; }

    // Ends the success sequence where it stands: the badge goes at once and its remaining steps
    // (the finish among them, when still to come) never run.
    void dismissSuccess();

    // Views shown with an alpha: 0 hides them.
    static void setAlpha(QWidget* view, double alpha);
    static double alpha(const QWidget* view);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void runSuccessSequence();

    QWidget* m_bgView;
    QLabel* m_gameIconView;
    QWidget* m_blurImageView;
    CircularProgressBarView* m_progressView;
    QWidget* m_successView;
    GameAccLoadingView* m_accingView;
    QLabel* m_iconView;
    // Counts the success sequences begun and ended; a step of an ended one finds it moved on.
    int m_successRun = 0;
};
