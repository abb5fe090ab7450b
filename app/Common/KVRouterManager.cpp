// See KVRouterManager.h.
#include "KVRouterManager.h"

#include "UiHelpers.h"

#include <QStringList>

namespace KVRouterManager {

// Sorts a click target by its kind and then by its text, and passes on to openInBrowser what is
// meant for the browser.
void route(const QString& redirectType, const QString& redirectContent)
{
    if (redirectContent.isEmpty() || redirectType == QLatin1String("NO_REDIRECT") ||
        redirectType == QLatin1String("INTERNAL_WEB")) {
        return;
    }
    if (redirectType == QLatin1String("EXTERNAL_WEB")) {
        openInBrowser(redirectContent);
        return;
    }
    if (redirectContent.contains(QLatin1String("internal_browser")) ||
        !redirectContent.contains(QLatin1String("external_browser"))) {
        return;
    }
    // "external_browser?url=a" gives "a"; a target without "url=" is passed on whole.
    openInBrowser(redirectContent.split(QStringLiteral("url=")).last());
}

void openInBrowser(const QString& text)
{
    Ui::openWebLink(text);
}

} // namespace KVRouterManager
