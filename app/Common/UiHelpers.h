// Small helpers shared by the app's widgets: colours, the main window, and opening outside links
// (replaceable, so tests can see what would open without starting a browser).
#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QLabel;

namespace Ui {

inline QColor rgb(int r, int g, int b, double alpha = 1.0)
{
    return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0, alpha);
}
QString cssColor(const QColor& color);

// The app's dark look for every widget that sets no colours of its own: light text on dark
// backgrounds (the desktop's own theme may be light, and would leave black text on the app's panels).
void applyAppPalette();

// A window's heading: white, semi-bold, `pixelSize` pixels high, on a clear background.
QLabel* makeTitleLabel(const QString& text, int pixelSize, QWidget* parent);

// The main window's content, where indicators and toasts go when no view is given.
QWidget* mainContentView();
void setMainContentView(QWidget* view);

// The key window recorded once the start-up checks are done: the default host of the progress HUD.
QWidget* keyWindow();
void setKeyWindow(QWidget* window);

// Whether the widget's window is the active one. Most views follow the pointer only there: an entry
// while another window is active leaves them as they are.
bool inActiveWindow(const QWidget* widget);

// Opens a link in the default browser.
void openUrl(const QUrl& url);
// Opens a link that came from the service (a page, an advert, a notice) in the default browser,
// only when it is a web address (http or https): a server-supplied file: or custom-scheme link
// could otherwise start a local program. True when it was opened.
bool openWebLink(const QUrl& url);
bool openWebLink(const QString& text);
void setUrlOpener(std::function<void(const QUrl&)> opener);

// Takes the list's widgets off the screen and empties the list; the widgets are deleted on a later
// turn, since one of them may be running the handler that rebuilds the list.
template <typename W> void dropLater(QList<W*>& widgets)
{
    for (W* widget : std::as_const(widgets)) {
        widget->hide();
        widget->deleteLater();
    }
    widgets.clear();
}

// Quits the app (replaceable for tests).
void quitApp();
void setQuitHandler(std::function<void()> quit);

} // namespace Ui
