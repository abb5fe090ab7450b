// Remote pictures (adverts, banners): fetched over the app's HTTPS trust and kept in memory by URL
// for the rest of the run.
#pragma once

#include <QImage>
#include <QString>
#include <functional>

class AppContext;

namespace ImageLoader {

// Calls back once on the main thread with the picture, or a null image when it cannot be had.
void load(AppContext& context, const QString& url, std::function<void(const QImage&)> done);

} // namespace ImageLoader
