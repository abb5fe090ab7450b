// The app's own pictures (drawn for this project, kept as SVG in images/ and built into the
// program): looked up by the names the screens use, rendered at the size asked for.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace Ui {

// True when a picture of that name is built in.
bool hasImage(const QString& name);
// The picture at its own size, or at `size` when given; a null pixmap for an unknown name.
QPixmap pixmap(const QString& name, QSize size = {});
QIcon icon(const QString& name);

} // namespace Ui
