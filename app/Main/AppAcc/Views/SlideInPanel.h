// The side panels of the application screen (modes, nodes, all applications): each fills the
// window's content, shows its content box at the right edge, and goes away 0.3 s after it is
// dismissed; a click beside the box dismisses it.
#pragma once

#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

class SlideInPanel : public QWidget {
public:
    using QWidget::QWidget;

    // Shows the panel over the host; false (and nothing changes) while it shows already.
    bool slideIn(QWidget* host)
    {
        if (m_showing) {
            return false;
        }
        m_showing = true;
        setParent(host);
        setGeometry(host->rect());
        show();
        raise();
        return true;
    }
    void dismiss()
    {
        m_showing = false;
        QTimer::singleShot(300, this, [this]() {
            if (!m_showing) {
                hide();
            }
        });
    }
    bool isShowing() const { return m_showing; }

protected:
    // Makes the panel's box: `width` wide at the right edge, on the panels' translucent grey; the
    // caller lays out what it holds. Clicks outside it dismiss the panel.
    QWidget* addContentBox(int width);
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!m_box || !m_box->geometry().contains(event->position().toPoint())) {
            dismiss();
        }
    }

private:
    QWidget* m_box = nullptr;
    bool m_showing = false;
};
