// The round start button of the application screen with its five faces: ready to start, failed,
// starting (an empty face under the percentage ring), running (the elapsed time and the stop icon)
// and stopping. A click on the round face or on a face's icon asks to start on the ready and
// failed faces, to stop on the running face, and does nothing otherwise. The faces change on the
// next turn of the event loop (the ready face shows from creation); the owner writes the elapsed
// time into `accTimeLabel`.
#pragma once

#include <QWidget>
#include <functional>

class AppAccBtnItemView;
class KVHoverButton;
class CVHoverButton;
class QLabel;

class AppAccBtnContentView : public QWidget {
    Q_OBJECT
public:
    enum class Face { start, failed, running, starting, stopping };
    static constexpr int Side = 190;

    explicit AppAccBtnContentView(QWidget* parent = nullptr);

    std::function<void()> startAccBlock;
    std::function<void()> stopAccBlock;

    void showStart();
    void showFailed();
    void showSuccess();
    void showConnecting();
    void showDisconnecting();
    void handleClick();

    // The face shown now.
    Face face() const { return m_face; }
    AppAccBtnItemView* accBtn() const { return m_accBtn; }
    QLabel* accTimeLabel() const { return m_accTimeLabel; }
    // The face's view and, for those that have one, its icon button.
    QWidget* faceView(Face face) const;
    QWidget* faceButton(Face face) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFace(Face face);
    QWidget* iconFace(QWidget* button, int iconSide, QLabel* label);
    KVHoverButton* iconButton(const QString& normalImage, const QString& hoverImage);

    Face m_face = Face::start;
    AppAccBtnItemView* m_accBtn;
    KVHoverButton* m_startButton;
    CVHoverButton* m_failButton;
    KVHoverButton* m_stopButton;
    QLabel* m_accTimeLabel;
    QWidget* m_startView;
    QWidget* m_failView;
    QWidget* m_successView;
    QLabel* m_accingView;
    QLabel* m_stopingView;
};
