// Scroll views without wheel scrolling (while switched off) or without elastic bounce, and a thin
// scroller drawn as a rounded knob.
#pragma once

#include <QColor>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <optional>

// Wheel and trackpad scrolling only while `scrollingEnable` holds; code may always scroll it.
class CustomScrollView : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;
    bool scrollingEnable = true;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        if (scrollingEnable) {
            QScrollArea::wheelEvent(event);
        } else {
            event->ignore();
        }
    }
};

// Scrolling stops hard at both ends (Qt's scroll areas never overshoot; the class names the intent).
class NoBounceScrollView : public QScrollArea {
    Q_OBJECT
public:
    using QScrollArea::QScrollArea;
};

// A vertical scroller: the track filled with `bgColor`, the knob `knobWidth` wide, centred in its
// place, with round ends, filled with `fillColor` (white at alpha 0.1 when none is set). Only the
// left button drags the knob or pages; other buttons do nothing there (no jump to the pointer, no
// menu of scroll actions), and their presses stop at the scroller.
class KVCustomScroller : public QScrollBar {
    Q_OBJECT
public:
    explicit KVCustomScroller(QWidget* parent = nullptr);

    double knobWidth = 4.0;
    QColor bgColor = Qt::transparent;
    std::optional<QColor> fillColor;

    // The knob as drawn, in the scroller's coordinates.
    QRectF knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};
