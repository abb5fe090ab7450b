// See PageOriginPolicy.h.
#include "PageOriginPolicy.h"

namespace PageOriginPolicy {

// Compares scheme, host and port with the configured web host. A missing port counts as 443, and a
// page address carrying user info is refused.
bool isTrustedPage(const QUrl& page, const QString& webHost)
{
    const QUrl host(webHost);
    if (!page.isValid() || !host.isValid() || page.scheme() != QLatin1String("https") ||
        host.scheme() != QLatin1String("https") || page.host().isEmpty()) {
        return false;
    }
    return page.host().compare(host.host(), Qt::CaseInsensitive) == 0 && page.port(443) == host.port(443) &&
           page.userInfo().isEmpty();
}

} // namespace PageOriginPolicy
