// Views that decide where clicks go: a panel that swallows them, a label they pass through, and an
// image whose drag moves its window.
#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

// Mouse presses on it stop here and never reach the views or the window behind it.
class CustomEventView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// A borderless, non-editable, clear text label that clicks pass through.
class CustomLabel : public QLabel {
    Q_OBJECT
public:
    explicit CustomLabel(QWidget* parent = nullptr) : QLabel(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAutoFillBackground(false);
        setTextInteractionFlags(Qt::NoTextInteraction);
    }
};

// An image view on which a drag moves the window.
class CVBaseImageView : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && window()->windowHandle()) {
            window()->windowHandle()->startSystemMove();
        }
    }
};
