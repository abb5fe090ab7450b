// Loads the pictures of the game and application screens (game icons and covers, banners, news
// and application icons) from their http(s) addresses into labels and picture views, keeping each
// picture in memory for the run. A view that has been given another address meanwhile keeps its own.
#pragma once

#include <QPixmap>
#include <QString>
#include <functional>

class AppContext;
class AspectFillImageView;
class QLabel;

namespace GameImageLoader {

// True for an http or https address with a host.
bool isImageAddress(const QString& url);
// Loads the picture into the label, or clears it when the address is not usable; done (optional)
// learns whether a picture arrived, once, on the main thread.
void load(AppContext& app, QLabel* target, const QString& url, std::function<void(bool loaded)> done = {});
// The same into a view that fills itself with the picture, keeping its proportions.
void load(AppContext& app, AspectFillImageView* target, const QString& url, std::function<void(bool loaded)> done = {});
// A new view that fills its whole rectangle with the picture at the address, keeping the picture's
// proportions and cutting off what reaches outside (a banner).
AspectFillImageView* picture(AppContext& app, const QString& url);

} // namespace GameImageLoader
