// See AvatarLoader.h.
#include "AvatarLoader.h"

#include "AppContext.h"
#include "AppImages.h"

#include <QHash>
#include <QLabel>
#include <QNetworkReply>
#include <QPixmap>
#include <QPointer>

namespace AvatarLoader {

void load(AppContext& context, QLabel* target, const QString& url, const QString& placeholder)
{
    static QHash<QString, QPixmap> cache;
    target->setProperty("avatarUrl", url);
    target->setPixmap(Ui::pixmap(placeholder, target->size()));
    target->setObjectName(placeholder);
    const QUrl link(url);
    if (url.isEmpty() || !link.isValid() || link.scheme() != QLatin1String("https")) {
        return;
    }
    if (cache.contains(url)) {
        target->setPixmap(cache.value(url));
        return;
    }
    QNetworkRequest request(link);
    request.setSslConfiguration(context.network.sslConfiguration());
    QNetworkReply* reply = context.network.uploadSession().get(request);
    QPointer<QLabel> label(target);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, label, url]() {
        reply->deleteLater();
        QPixmap image;
        if (reply->error() != QNetworkReply::NoError || !image.loadFromData(reply->readAll())) {
            return; // the placeholder stays
        }
        cache.insert(url, image);
        if (label && label->property("avatarUrl").toString() == url) {
            label->setPixmap(image);
        }
    });
}

} // namespace AvatarLoader
