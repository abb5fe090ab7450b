// The pulsing start button over a game tile's icon: a centre icon with three green rings that
// grow from it to twice its size and fade out, one ring starting every second, for as long as the
// view lives; an invisible button over the icon takes the click.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVariantAnimation;

class KVAccAnimationView : public QWidget {
    Q_OBJECT
public:
    // The centre icon's and the button's side; the rings start at this size.
    static constexpr int wh = 50;
    // One ring's life, and the time between two rings' starts.
    static constexpr int RippleMs = 3000;
    static constexpr int RingDelayMs = 1000;
    static constexpr int RingCount = 3;

    explicit KVAccAnimationView(QWidget* parent = nullptr);

    std::function<void()> accClickCallback;
    void accAction();

    struct Ring {
        double scale = 1;   // of the centre icon's size
        double opacity = 0; // 0 for a ring that has not started yet
    };
    // The rings as they are drawn now, the first started first.
    QList<Ring> rings() const;
    // The ripple's animation (one ring's life, repeated without end); none when animations are
    // played at length 0, and then no ring shows.
    QVariantAnimation* ripple() const { return m_ripple; }
    QPushButton* actionBtn() const { return m_actionBtn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QElapsedTimer m_age;
    QVariantAnimation* m_ripple = nullptr;
    QLabel* m_accCenterImage;
    QPushButton* m_actionBtn;
};
