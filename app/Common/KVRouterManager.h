// Follows the click target of a notice, news entry or banner: "NO_REDIRECT" and "INTERNAL_WEB" do
// nothing here, "EXTERNAL_WEB" opens its target in the browser, and any other kind opens the
// address after the last "url=" when the target is marked "external_browser" (and not
// "internal_browser"). Only web addresses are ever opened.
#pragma once

#include <QString>

namespace KVRouterManager {

void route(const QString& redirectType, const QString& redirectContent);
void openInBrowser(const QString& text);

} // namespace KVRouterManager
