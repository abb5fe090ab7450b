// See GameImageLoader.h.
#include "GameImageLoader.h"

#include "AppContext.h"
#include "Common/ImageViews.h"

#include <QHash>
#include <QLabel>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace GameImageLoader {

namespace {

// Created on first use and kept for the run, keyed by the address text exactly as given. Nothing
// is ever removed, so it grows with each new address. There is no lock: use it on the main thread
// only, like the pixmaps in it.
QHash<QString, QPixmap>& cache()
{
    static QHash<QString, QPixmap> pictures;
    return pictures;
}

// Loads the picture at the address for the target, which shows it with show (an empty picture
// clears it); the target keeps the address it was last given, and a late answer for an older
// address is only cached.
void fetch(AppContext& app, QWidget* target, const QString& url, const std::function<void(const QPixmap&)>& show,
           const std::function<void(bool)>& done)
{
    // Set before the checks below, so that an unusable or cached address also outdates a request
    // still under way.
    target->setProperty("imageUrl", url);
    const auto finish = [done](bool loaded) {
        if (done) {
            done(loaded);
        }
    };
    if (!isImageAddress(url)) {
        show(QPixmap());
        // Reported through the event loop, so done does not run before load() has returned; with
        // the target as context, the call is dropped if the target is deleted first.
        QTimer::singleShot(0, target, [finish]() { finish(false); });
        return;
    }
    if (cache().contains(url)) {
        show(cache().value(url));
        QTimer::singleShot(0, target, [finish]() { finish(true); });
        return;
    }
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(app.network.sslConfiguration());
    QNetworkReply* reply = app.network.uploadSession().get(request);
    QPointer<QWidget> view(target);
    // The reply is the context, not the target, so the picture is cached even when the view has
    // gone. show holds a bare pointer to the target and may only run after the check of view.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, view, url, show, finish]() {
        reply->deleteLater();
        QPixmap picture;
        const bool loaded = reply->error() == QNetworkReply::NoError && picture.loadFromData(reply->readAll());
        if (loaded) {
            cache().insert(url, picture);
        }
        // In this case done is not called at all.
        if (!view || view->property("imageUrl").toString() != url) {
            return;
        }
        // After a failed download the target keeps what it showed before.
        if (loaded) {
            show(picture);
        }
        finish(loaded);
    });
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
    fetch(
        app, target, url,
        [target](const QPixmap& picture) {
            if (picture.isNull()) {
                target->clear();
            } else {
                target->setPixmap(picture);
            }
        },
        done);
}

void load(AppContext& app, AspectFillImageView* target, const QString& url, std::function<void(bool)> done)
{
    fetch(
        app, target, url, [target](const QPixmap& picture) { target->setImage(picture.toImage()); }, done);
}

// The view has no parent, so the caller must take it over. It is returned at once and stays empty
// until an uncached picture arrives.
AspectFillImageView* picture(AppContext& app, const QString& url)
{
    auto* view = new AspectFillImageView;
    load(app, view, url);
    return view;
}

} // namespace GameImageLoader
