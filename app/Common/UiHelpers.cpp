// See UiHelpers.h.
#include "UiHelpers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>

namespace Ui {
namespace {
QPointer<QWidget> g_mainContent;
QPointer<QWidget> g_keyWindow;
std::function<void(const QUrl&)> g_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
std::function<void()> g_quit = []() { QApplication::quit(); };
} // namespace

QString cssColor(const QColor& color)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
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
    return true;
}

bool openWebLink(const QString& text)
{
    return !text.isEmpty() && openWebLink(QUrl(text, QUrl::StrictMode));
}

void setUrlOpener(std::function<void(const QUrl&)> opener)
{
    g_opener = std::move(opener);
}

void quitApp()
{
    g_quit();
}

void setQuitHandler(std::function<void()> quit)
{
    g_quit = std::move(quit);
}

} // namespace Ui
