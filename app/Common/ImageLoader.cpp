// See ImageLoader.h.
#include "ImageLoader.h"

#include "AppContext.h"

#include <QHash>
#include <QNetworkReply>
#include <QTimer>

namespace ImageLoader {

// Answers a picture request from a table of decoded images kept by URL, or else by a GET whose
// reply fills that table. The callback runs from the event loop in each case, not inside this
// call. The table is static and has no lock, so calls belong on the main thread.
void load(AppContext& context, const QString& url, std::function<void(const QImage&)> done)
{
    static QHash<QString, QImage> cache;
    const QUrl link(url);
    const QString scheme = link.scheme();
    if (!link.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        QTimer::singleShot(0, [done = std::move(done)]() { done(QImage()); });
        return;
    }
    if (cache.contains(url)) {
        QTimer::singleShot(0, [done = std::move(done), image = cache.value(url)]() { done(image); });
        return;
    }
    QNetworkRequest request(link);
    request.setSslConfiguration(context.network.sslConfiguration());
    request.setTransferTimeout(20000);
    QNetworkReply* reply = context.network.uploadSession().get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, url, done = std::move(done)]() {
        reply->deleteLater();
        QImage image;
        // Pictures are bounded: a hostile server cannot make the app decode gigabytes.
        if (reply->error() == QNetworkReply::NoError && image.loadFromData(reply->read(16 * 1024 * 1024))) {
            // Only a decoded picture is stored, so a URL that failed is fetched again on the next
            // call.
            cache.insert(url, image);
        }
        done(image);
    });
}

} // namespace ImageLoader
