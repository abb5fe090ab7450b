// Cuts a window (or any widget) to a rounded rectangle: nothing of it, a web page's picture
// included, is drawn outside the rounded corners. A painted rounded background leaves its corners
// clear but cannot stop a child that fills the window (a page, its progress bar) from drawing
// there; the mask can. It follows the widget's size.
#pragma once

#include <QRect>
#include <QRegion>

class QWidget;

namespace Ui {

// The whole pixels of `rect` that lie inside its rounded outline of the given corner radius.
QRegion roundedRegion(const QRect& rect, int radius);
void clipToRoundedRect(QWidget* widget, int radius);

} // namespace Ui
