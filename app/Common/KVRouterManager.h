// Follows the click target of a notice, news entry or banner: "NO_REDIRECT" and "INTERNAL_WEB" do
// nothing here, "EXTERNAL_WEB" opens its target in the browser, and any other kind opens the
// address after the last "url=" when the target is marked "external_browser" (and not
// "internal_browser"). Only web addresses are ever opened.
#pragma once

#include <QList>
#include <QString>

namespace KVRouterManager {

void route(const QString& redirectType, const QString& redirectContent);
void openInBrowser(const QString& text);

// Follows the click target of the list's entry at `index` (a notice, news entry or banner with
// redirect_way and redirect_content); nothing for an index outside the list.
template <typename Entry> void routeAt(const QList<Entry>& entries, qsizetype index)
{
    if (index >= 0 && index < entries.size()) {
        route(entries.at(index).redirect_way, entries.at(index).redirect_content);
    }
}

} // namespace KVRouterManager
