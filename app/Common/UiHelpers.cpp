// See UiHelpers.h.
#include "UiHelpers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPalette>
#include <QPointer>

namespace Ui {
namespace {
// Keeps the app-wide hooks and windows behind plain functions, and builds the shared colours and
// labels. Links from openUrl and openWebLink both end in g_opener, and quitApp ends in g_quit, so
// replacing a hook redirects its callers. The two window pointers own nothing and turn null when
// their widget is destroyed, so their getters can answer null.
QPointer<QWidget> g_mainContent;
QPointer<QWidget> g_keyWindow;
std::function<void(const QUrl&)> g_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
// exit(), not quit(): quit() is only a request, which Qt drops when a window refuses to close (the
// main window hides into the tray instead), and the quit path has already decided.
std::function<void()> g_quit = []() { QApplication::exit(0); };
} // namespace

QString cssColor(const QColor& color)
{
    // Channels are written as 0 to 255 and alpha as a fraction: an opaque rgb(3, 183, 142) becomes
    // "rgba(3,183,142,1)".
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

void applyAppPalette()
{
    QPalette palette;
    const QColor text = rgb(223, 236, 253);
    const QColor dim = rgb(223, 236, 253, 0.38);
    palette.setColor(QPalette::Window, rgb(27, 30, 31));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, rgb(36, 39, 41));
    palette.setColor(QPalette::AlternateBase, rgb(44, 46, 48));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, dim);
    palette.setColor(QPalette::Button, rgb(44, 46, 48));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, rgb(36, 39, 41));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, rgb(3, 183, 142));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, rgb(49, 217, 172));
    // setColor without a group sets the role in every group, so the disabled colours must come
    // after the general ones.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    palette.setColor(QPalette::Disabled, QPalette::Text, dim);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    QApplication::setPalette(palette);
}

QLabel* makeTitleLabel(const QString& text, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("background: transparent; color: white;"));
    return label;
}

QWidget* mainContentView()
{
    return g_mainContent;
}

void setMainContentView(QWidget* view)
{
    g_mainContent = view;
}

QWidget* keyWindow()
{
    return g_keyWindow;
}

void setKeyWindow(QWidget* window)
{
    g_keyWindow = window;
}

bool inActiveWindow(const QWidget* widget)
{
    return widget->window() && widget->window()->isActiveWindow();
}

void openUrl(const QUrl& url)
{
    g_opener(url);
}

bool openWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return false;
    }
    g_opener(url);
    // True means that the link was handed to the opener, which gives no result back.
    return true;
}

bool openWebLink(const QString& text)
{
    // Strict parsing makes malformed text an invalid URL, which the other overload refuses; the
    // default mode would try to repair it.
    return !text.isEmpty() && openWebLink(QUrl(text, QUrl::StrictMode));
}

void setUrlOpener(std::function<void(const QUrl&)> opener)
{
    // The new opener must be callable: an empty std::function would throw at the next link.
    g_opener = std::move(opener);
}

void quitApp()
{
    g_quit();
}

void setQuitHandler(std::function<void()> quit)
{
    // This replaces the default exit, and it too must hold a callable.
    g_quit = std::move(quit);
}

} // namespace Ui
