// See GameImageLoader.h.
#include "GameImageLoader.h"

#include "AppContext.h"

#include <QHash>
#include <QLabel>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace GameImageLoader {

namespace {

QHash<QString, QPixmap>& cache()
{
    static QHash<QString, QPixmap> pictures;
    return pictures;
}

} // namespace

bool isImageAddress(const QString& url)
{
    const QUrl link(url, QUrl::StrictMode);
    const QString scheme = link.scheme().toLower();
    return link.isValid() && !link.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void load(AppContext& app, QLabel* target, const QString& url, std::function<void(bool)> done)
{
    target->setProperty("imageUrl", url);
    const auto finish = [done](bool loaded) {
        if (done) {
            done(loaded);
        }
    };
    if (!isImageAddress(url)) {
        target->clear();
        QTimer::singleShot(0, target, [finish]() { finish(false); });
        return;
    }
    if (cache().contains(url)) {
        target->setPixmap(cache().value(url));
        QTimer::singleShot(0, target, [finish]() { finish(true); });
        return;
    }
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(app.network.sslConfiguration());
    QNetworkReply* reply = app.network.uploadSession().get(request);
    QPointer<QLabel> label(target);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, label, url, finish]() {
        reply->deleteLater();
        QPixmap picture;
        const bool loaded = reply->error() == QNetworkReply::NoError && picture.loadFromData(reply->readAll());
        if (loaded) {
            cache().insert(url, picture);
        }
        if (!label || label->property("imageUrl").toString() != url) {
            return;
        }
        if (loaded) {
            label->setPixmap(picture);
        }
        finish(loaded);
    });
}

QLabel* picture(AppContext& app, const QString& url)
{
    auto* label = new QLabel;
    label->setScaledContents(true);
    load(app, label, url);
    return label;
}

} // namespace GameImageLoader
