// Follows the redirect of a notice, news entry or banner: the kinds "NO_REDIRECT" and
// "INTERNAL_WEB" and an empty target do nothing; "EXTERNAL_WEB" opens the target in the default
// browser; any other kind opens the part after "url=" of a target marked "external_browser". A
// target comes from the server, so only an http or https address is ever opened.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace GameRedirect {

// The address a redirect would open, none when it opens nothing.
std::optional<QUrl> target(const QString& redirectWay, const QString& redirectContent);
// Opens it (through Ui::openUrl).
void route(const QString& redirectWay, const QString& redirectContent);

} // namespace GameRedirect
