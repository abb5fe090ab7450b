// See AppImages.h.
#include "AppImages.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

// The pictures are built into the widgets library; this pulls them in wherever a picture is used.
static void initImages()
{
    // The static makes the registration run once, however often a path is asked for.
    // Q_INIT_RESOURCE must not be used inside a namespace, so this function stays outside Ui.
    static const bool done = []() {
        Q_INIT_RESOURCE(images);
        return true;
    }();
    Q_UNUSED(done);
}

namespace Ui {
namespace {

QString pathOf(const QString& name)
{
    initImages();
    return QStringLiteral(":/images/") + name + QStringLiteral(".svg");
}

} // namespace

bool hasImage(const QString& name)
{
    return !name.isEmpty() && QFile::exists(pathOf(name));
}

QPixmap pixmap(const QString& name, QSize size)
{
    if (!hasImage(name)) {
        return {};
    }
    QSvgRenderer renderer(pathOf(name));
    if (!renderer.isValid()) {
        return {};
    }
    if (!size.isValid() || size.isEmpty()) {
        size = renderer.defaultSize();
    }
    // At ratio 2 a 24 by 24 picture gets 48 by 48 pixels but still measures 24 by 24 in layouts.
    // Without an application object the ratio is 1.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap result(size * ratio);
    result.setDevicePixelRatio(ratio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // The painter already scales by the pixmap's ratio, so the target is the unscaled size.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return result;
}

QIcon icon(const QString& name)
{
    if (!hasImage(name)) {
        return {};
    }
    return QIcon(pathOf(name));
}

} // namespace Ui
