// Which pages may talk to the app through the web channel: only the configured web-page host, over
// HTTPS, on its own port. A page of any other origin (an ad frame that navigated the view, a link
// the user followed) could otherwise hand the app a login credential of its choosing.
#pragma once

#include <QString>
#include <QUrl>

namespace PageOriginPolicy {

bool isTrustedPage(const QUrl& page, const QString& webHost);

} // namespace PageOriginPolicy
