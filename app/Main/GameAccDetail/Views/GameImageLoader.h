// Loads the pictures of the game and application screens (game icons and covers, banners, news
// and application icons) from their http(s) addresses into labels, keeping each picture in memory
// for the run. A label that has been given another address meanwhile keeps its own.
#pragma once

#include <QPixmap>
#include <QString>
#include <functional>

class AppContext;
class QLabel;

namespace GameImageLoader {

// True for an http or https address with a host.
bool isImageAddress(const QString& url);
// Loads the picture into the label, or clears it when the address is not usable; done (optional)
// learns whether a picture arrived, once, on the main thread.
void load(AppContext& app, QLabel* target, const QString& url, std::function<void(bool loaded)> done = {});
// A new label that scales the picture at the address to its own size (a banner).
QLabel* picture(AppContext& app, const QString& url);

} // namespace GameImageLoader
