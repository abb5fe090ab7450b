// Title-less windows are moved by dragging their background: presses that reach the window itself
// (not a button or a field inside it) start a move.
#pragma once

class QWidget;

namespace Ui {

void enableBackgroundDrag(QWidget* window);

} // namespace Ui
