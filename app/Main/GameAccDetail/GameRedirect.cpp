// See GameRedirect.h.
#include "GameRedirect.h"

#include "Common/UiHelpers.h"

namespace GameRedirect {

namespace {

// Turns the kind and content of a redirect into at most one web address and opens it. route asks
// target, which picks the text by kind, and webAddress has the last word on both ways that yield
// an address: strict parsing, an http or https scheme and a host.
std::optional<QUrl> webAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
        return std::nullopt;
    }
    return url;
}

} // namespace

std::optional<QUrl> target(const QString& redirectWay, const QString& redirectContent)
{
    if (redirectContent.isEmpty() || redirectWay == QStringLiteral("NO_REDIRECT") ||
        redirectWay == QStringLiteral("INTERNAL_WEB")) {
        return std::nullopt;
    }
    if (redirectWay == QStringLiteral("EXTERNAL_WEB")) {
        return webAddress(redirectContent);
    }
    if (!redirectContent.contains(QStringLiteral("external_browser"))) {
        return std::nullopt;
    }
    // Everything after the first "url=" is taken as it stands: in "external_browser&url=X" it is
    // found at 17, so the address starts at 21.
    const int at = redirectContent.indexOf(QStringLiteral("url="));
    return at < 0 ? std::nullopt : webAddress(redirectContent.mid(at + 4));
}

void route(const QString& redirectWay, const QString& redirectContent)
{
    if (const std::optional<QUrl> url = target(redirectWay, redirectContent)) {
        Ui::openUrl(*url);
    }
}

} // namespace GameRedirect
