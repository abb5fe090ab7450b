// See NoTitleBarWindow.h.
#include "NoTitleBarWindow.h"

#include "WindowDrag.h"

// Makes a frameless top-level window with a translucent ground; a drag on the background moves it
// once setMovableByWindowBackground has run.
KVNoTitleBarBaseWindow::KVNoTitleBarBaseWindow(QWidget* parent, Qt::WindowFlags extra)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | extra)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void KVNoTitleBarBaseWindow::setMovableByWindowBackground()
{
    Ui::enableBackgroundDrag(this);
}
