// See AvatarLoader.h.
#include "AvatarLoader.h"

#include "AppContext.h"
#include "AppImages.h"

#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>

namespace {

// The picture cut to a round avatar of the label's size (filling it, centred), with a smooth edge.
QPixmap roundAvatar(const QPixmap& image, QSize size)
{
    // A size without width or height leaves nothing to cut to, so the picture goes back as it
    // came.
    if (size.isEmpty()) {
        return image;
    }
    const qreal ratio = qApp->devicePixelRatio();
    // The pixmap is sized in device pixels but painted in points: a 40x40 label at ratio 2 gets
    // 80x80 pixels.
    QPixmap round(size * ratio);
    round.setDevicePixelRatio(ratio);
    round.fill(Qt::transparent);
    // Expanding keeps the proportions and covers the whole square: for 80x80 pixels, a 200x100
    // picture becomes 160x80.
    const QPixmap filled = image.scaled(size * ratio, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QPainter painter(&round);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(QRectF(QPointF(0, 0), QSizeF(size)));
    QBrush brush(filled);
    QTransform place;
    place.scale(1 / ratio, 1 / ratio);
    // Qt applies this shift before the scale above. With 160x80 filled and an 80x80 target, the
    // brush moves 40 pixels left, which is 20 points at ratio 2, so the middle shows.
    place.translate(-(filled.width() - size.width() * ratio) / 2, -(filled.height() - size.height() * ratio) / 2);
    brush.setTransform(place);
    painter.fillPath(circle, brush);
    return round;
}

} // namespace

namespace AvatarLoader {

void load(AppContext& context, QLabel* target, const QString& url, const QString& placeholder)
{
    static QHash<QString, QPixmap> cache;
    // Records the label's latest request before any early return, so an older download that ends
    // later no longer matches, even after a call with an empty URL.
    target->setProperty("avatarUrl", url);
    target->setPixmap(Ui::pixmap(placeholder, target->size()));
    target->setObjectName(placeholder);
    const QUrl link(url);
    if (url.isEmpty() || !link.isValid() || link.scheme() != QLatin1String("https")) {
        return;
    }
    // The cache holds uncut pictures, so one entry serves labels of different sizes.
    if (cache.contains(url)) {
        target->setPixmap(roundAvatar(cache.value(url), target->size()));
        return;
    }
    QNetworkRequest request(link);
    request.setSslConfiguration(context.network.sslConfiguration());
    QNetworkReply* reply = context.network.uploadSession().get(request);
    // Becomes null if the label is destroyed during the download; the connection belongs to the
    // reply and still runs.
    QPointer<QLabel> label(target);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, label, url]() {
        // Deletion waits for the event loop, so the reply can still be read below and is released
        // on the failure path too.
        reply->deleteLater();
        QPixmap image;
        if (reply->error() != QNetworkReply::NoError || !image.loadFromData(reply->readAll())) {
            return; // the placeholder stays
        }
        // Stored even when the label has gone or moved on to another URL, so the next request for
        // this one needs no download.
        cache.insert(url, image);
        if (label && label->property("avatarUrl").toString() == url) {
            label->setPixmap(roundAvatar(image, label->size()));
        }
    });
}

} // namespace AvatarLoader
