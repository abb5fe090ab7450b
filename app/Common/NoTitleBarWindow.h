// Title-less top-level windows: they take keyboard focus like any window, and, when their owner
// asks, a drag on their background moves them (the window manager draws no title bar to drag).
#pragma once

#include <QWidget>

class KVNoTitleBarBaseWindow : public QWidget {
    Q_OBJECT
public:
    explicit KVNoTitleBarBaseWindow(QWidget* parent = nullptr, Qt::WindowFlags extra = {});
    void setMovableByWindowBackground();
};

// The second name the screens use for the same kind of window.
using VekNoTitleBarBaseWindow = KVNoTitleBarBaseWindow;
