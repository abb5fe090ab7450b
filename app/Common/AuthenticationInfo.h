// The authentication document the service's pages ask for: the signed-in user (empty texts when
// nobody is), the app and the device. Every leaf is a text.
#pragma once

#include <QJsonObject>

class AppContext;

namespace AuthenticationInfo {

QJsonObject document(AppContext& context);
// The page-function call with the document as its one argument, e.g. "setAuthenticationInfo({...})".
QString call(const QString& function, const QJsonObject& document);
// The call that hands the page the User-Agent text, as a properly quoted script string.
QString userAgentCall(const QString& userAgent);

} // namespace AuthenticationInfo
