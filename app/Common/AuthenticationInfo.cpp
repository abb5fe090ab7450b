// See AuthenticationInfo.h.
#include "AuthenticationInfo.h"

#include "AppContext.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace AuthenticationInfo {

// Gathers the signed-in user's, the app's and the device's values into one JSON object and builds
// the script text that hands such values to a page. document() reads the context anew on each call
// and keeps nothing, so its result is a snapshot of that moment. call() sets an object as the
// argument of a named page function, while userAgentCall() quotes a single text for a fixed one.
// Both only return text; it takes effect when the caller runs it in the page.
QJsonObject document(AppContext& context)
{
    // A reference to the live state, not a copy. Without a user the three texts below stay empty,
    // yet their keys still go into the document.
    const std::optional<CVUserInfo>& user = context.userState.userInfo;
    const QString credential = user ? user->login_credential : QString();
    const QString uid = user ? user->uid : QString();
    const QString name = user ? user->member_name : QString();
    const QString deviceCode = context.tool.deviceCode();
    const QString version = context.tool.appVersion();
    const QJsonObject device{{QStringLiteral("sn"), deviceCode},
                             {QStringLiteral("os"), CommonTool::systemVersion()},
                             {QStringLiteral("mac"), deviceCode},
                             {QStringLiteral("cpu"), QString()},
                             {QStringLiteral("deviceModel"), CommonTool::deviceModel()}};
    // The device object sits under a second "deviceInfo" key, so a page reaches the serial text as
    // deviceInfo.deviceInfo.sn.
    const QJsonObject deviceInfo{
        {QStringLiteral("clientType"), QStringLiteral("20")},
        {QStringLiteral("clientVersion"), version},
        {QStringLiteral("memberName"), name},
        {QStringLiteral("acctMember"), name},
        {QStringLiteral("networkingWay"), QStringLiteral("Wi-Fi")},
        {QStringLiteral("appType"),
         QJsonObject{{QStringLiteral("code"), QStringLiteral("1")}, {QStringLiteral("name"), QStringLiteral("ios")}}},
        {QStringLiteral("deviceInfo"), device}};
    return {{QStringLiteral("KVUserAgent"), context.tool.userAgent()},
            {QStringLiteral("token"), credential},
            {QStringLiteral("uid"), uid},
            {QStringLiteral("version"), version},
            {QStringLiteral("userName"), name},
            {QStringLiteral("deviceInfo"), deviceInfo}};
}

QString call(const QString& function, const QJsonObject& document)
{
    // For example, function "f" with the object {"uid":"7"} gives f({"uid":"7"}). The function
    // name goes in unescaped, so it must be a plain script name.
    return function + QLatin1Char('(') + QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)) +
           QLatin1Char(')');
}

QString userAgentCall(const QString& userAgent)
{
    // A JSON string is a script string literal: quotes, backslashes and line ends in the text stay
    // text and cannot end the call early.
    QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{userAgent}).toJson(QJsonDocument::Compact));
    // The text was wrapped in an array to be serialised; dropping the first and last characters
    // removes the brackets, so ["ab"] becomes "ab" with its quotes kept.
    literal = literal.mid(1, literal.size() - 2);
    // U+2028 and U+2029 end a line in older script engines; escape them as well.
    literal.replace(QChar(0x2028), QStringLiteral("\\u2028")).replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return QStringLiteral("setCustomUserAgent(") + literal + QLatin1Char(')');
}

} // namespace AuthenticationInfo
