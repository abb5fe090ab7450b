// The side panels of the application screen (modes, nodes, all applications): each fills the
// window's content (its host) for as long as it shows, whatever size the host takes meanwhile, and
// its content box slides in from the right edge over 0.3 s on a blurred copy of what lies under it
// (taken again whenever the host's size changes), and slides out again over 0.3 s when it is
// dismissed (the panel goes with it); a left click beside the box, or on an empty part of it,
// dismisses it.
#pragma once

#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class KVHoverButton;
class QLabel;
class QPropertyAnimation;

class SlideInPanel : public QWidget {
public:
    explicit SlideInPanel(QWidget* parent = nullptr);

    // The length of the slide in and out.
    static constexpr int SlideMs = 300;
    // The close button's side.
    static constexpr int CloseSide = 20;
    // How far the backdrop is blurred.
    static constexpr qreal BlurRadius = 20;

    // Shows the panel over the host; false (and nothing changes) while it shows already.
    bool slideIn(QWidget* host);
    void dismiss();
    bool isShowing() const { return m_showing; }
    // The box and the blurred backdrop it shows (tests and screenshots).
    QWidget* contentBox() const { return m_box; }
    QPixmap backdrop() const { return m_backdrop; }
    // The box's close button, when the panel has one.
    KVHoverButton* closeBtn() const { return m_closeBtn; }

protected:
    // Makes the panel's box: `width` wide at the right edge, on the panels' translucent grey over
    // the blurred backdrop; the caller lays out what it holds. Left clicks outside it dismiss the panel.
    QWidget* addContentBox(int width);
    // Makes the close button in `parent` (the box or a view in it): the grey cross, white under the
    // pointer; a click dismisses the panel. The caller places it.
    KVHoverButton* addCloseButton(QWidget* parent);
    // A (left) click beside the box dismisses the panel, and so does one on an empty part of the box
    // (one no view in it takes) unless `emptyBoxCloses` is cleared; other buttons do nothing there.
    // Either way a press stops at the panel and never reaches the views under it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    bool emptyBoxCloses = true;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the box rests, and where it starts and ends its slide (just beyond the right edge).
    QRect restingBox() const;
    QRect hiddenBox() const;
    // The blurred picture of what lies under the box's resting place, taken from the host now.
    void takeBackdrop();
    // That part of the host as it shows, without the panel.
    QPixmap grabUnder(const QRect& under) const;

    QWidget* m_box = nullptr;
    KVHoverButton* m_closeBtn = nullptr;
    QLabel* m_backdropView = nullptr;
    QPixmap m_backdrop;
    QPointer<QPropertyAnimation> m_slide;
    bool m_showing = false;
    // The host's size when the backdrop was taken.
    QSize m_backdropHostSize;
    bool m_backdropPending = false;
};
