// The turning ring shown while a game is accelerated: four green arcs of 64.8° with gaps of 25.2°
// around the middle of the view. The ring turns clockwise once in 2.5 s; at the same time every arc
// grows from a dot at its start to its whole length in 1 s and shrinks back in the next, easing in
// and out, both without end. It moves only while it is asked to and is on screen (hidden, it
// pauses); stopped, it stands still with whole arcs. Its arcs follow its current size.
#pragma once

#include <QPointF>
#include <QWidget>
#include <array>

class QVariantAnimation;

class GameAccLoadingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int TurnMs = 2500;
    // One way of the arcs' growth; the way back takes as long.
    static constexpr int StrokeMs = 1000;
    // Where each arc starts, in degrees anticlockwise from 3 o'clock, and its length; each arc grows
    // anticlockwise from its start.
    static constexpr std::array<double, 4> ArcStarts{-122.4, -32.4, 57.6, 147.6};
    static constexpr double ArcSpan = 64.8;

    explicit GameAccLoadingView(QWidget* parent = nullptr);

    // Starts both movements from their beginning (again, when they run already).
    void startAnimation();
    // Ends both: the ring stands still at its start with whole arcs.
    void stopAnimation();
    bool wantsAnimation() const { return m_wanted; }
    // Moving now (asked to and on screen).
    bool isTurning() const;

    // The turn now, in degrees clockwise on screen.
    double angle() const;
    // The drawn share of each arc now, from 0.02 to 1.
    double strokeEnd() const;
    // The drawn share at `cycle` through one growth and shrink: 0 to 1 grows, 1 to 2 shrinks.
    static double strokeEndAt(double cycle);

    // The two movements, for a look at chosen instants; none when animations play at length 0.
    QVariantAnimation* rotationAnimation() const { return m_rotation; }
    QVariantAnimation* strokeAnimation() const { return m_stroke; }

    // Centre and radius of the arcs for the current size; the radius is never negative.
    QPointF arcCentre() const;
    double arcRadius() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();

    bool m_wanted = false;
    QVariantAnimation* m_rotation = nullptr;
    QVariantAnimation* m_stroke = nullptr;
};
