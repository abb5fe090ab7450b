// The row of controls at the bottom of the game detail panel. It follows the shown game's
// acceleration by the group its owner picks: a start button while idle, a bar with the start's
// percentage while it runs, a stop button with the running time beside an open-game button while
// accelerated, a stopping indicator, and a retry button with a feedback button after a failed start.
// The row keeps no acceleration state; the three actions are its owner's.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>

class QLabel;

// The bar that paints a filled fraction of its width, inside the rounded frame it lies in.
class AccBtnProgressView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setValue(double value);
    double value() const { return m_value; }
    // The frame's corner radius and the border it draws, which the fill leaves uncovered.
    void setFrame(double cornerRadius, double borderWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_value = 0;
    double m_cornerRadius = 0;
    double m_borderWidth = 0;
};

class GameAccBottomBtnView : public QWidget {
    Q_OBJECT
public:
    enum class Group { none, start, accing, stopping, running, again };
    // The row's height, the same in every group.
    static constexpr int Height = 40;

    explicit GameAccBottomBtnView(QWidget* parent = nullptr);

    std::function<void()> startAccBlock;
    std::function<void()> stopAccBlock;
    std::function<void()> openGameBlock;
    // Opens the customer-service chat (the feedback button).
    std::function<void()> serverBlock;
    // Where the stop button's click is reported (two events, in order).
    std::function<void(const QString& event)> reportEvent;
    QString accTimeStr = QStringLiteral("00:00:00");

    // Each state shows exactly one group; all but the connecting state reset the progress. They are
    // queued on the main queue, so they may be called from any thread.
    void showIdleState();
    void showConnectingState();
    void showOnState();
    void showStoppingState();
    void showAgainState();
    // "启动中..." with n%; 99 already fills the bar.
    void setProgress(int percent);
    // Redraws the stop button from the pointer state and accTimeStr.
    void updateHoverStyle();
    void setStopHovered(bool hovered);

    Group group() const;
    QString accingText() const;
    double progressValue() const { return m_progressView->value(); }
    QWidget* accingView() const { return m_accingView; }
    QLabel* accingLabel() const { return m_accingLabel; }
    QString stopTitle() const;
    QPushButton* startView() const { return m_startView; }
    QPushButton* stopView() const { return m_stopView; }
    QPushButton* openView() const { return m_openView; }
    QPushButton* againView() const { return m_againView; }
    QPushButton* serverView() const { return m_serverView; }
    QPushButton* stopingView() const { return m_stopingView; }

protected:
    // The buttons' pointer state (in the active window only).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setButtonsHidden(bool start, bool stopping, bool running, bool again);
    void stopAccClicked();

    QPushButton* m_startView;
    QWidget* m_accingView;
    QLabel* m_accingLabel;
    QPushButton* m_stopView;
    QPushButton* m_openView;
    QPushButton* m_stopingView;
    QPushButton* m_againView;
    QPushButton* m_serverView;
    AccBtnProgressView* m_progressView;
    bool m_hover = false;
    // The keyboard's focus shows on the stop button: it reads as under the pointer.
    bool m_focusShown = false;
};
