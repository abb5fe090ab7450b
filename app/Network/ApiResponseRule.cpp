// Turns one HTTP exchange into the envelope result the app's callers see; see ApiResponseRule.h.
#include "ApiResponseRule.h"

#include "JsonValue.h"

#include <QCoreApplication>

// Judges an exchange in a fixed order: no answer at all, then a status outside 2xx or a body that
// does not parse, then the body's own "ret" value. The first test that fails decides the error
// code and message, and only a 401 also sets a sign-in effect. The texts are looked up in the
// "NetworkManager" translation context, because free functions have no class context of their own.
static QString tr(const char* text)
{
    return QCoreApplication::translate("NetworkManager", text);
}

QString statusMessage(int status)
{
    switch (status) {
    case 400:
        return tr("请求参数错误");
    case 401:
        return tr("认证失败");
    case 403:
        return tr("资源不可用");
    case 404:
        return tr("资源不存在");
    default:
        return tr("网络错误");
    }
}

ResponseVerdict evaluateResponse(const HttpOutcome& outcome)
{
    ResponseVerdict verdict;
    if (!outcome.hasResponse) {
        verdict.response = ApiResponse::failed(-1, tr("网络错误"));
        return verdict;
    }
    const bool statusAccepted = outcome.status >= 200 && outcome.status < 300;
    // A rejected status leaves this empty without parsing, so it shares the branch below with an
    // unreadable 2xx body; a 200 carrying plain text fails with code 200 and the default message.
    const std::optional<QJsonValue> body = statusAccepted ? Json::parseFragment(outcome.body) : std::nullopt;
    if (!body) {
        // A 2xx body that is not JSON falls into the last row of the status table.
        verdict.response = ApiResponse::failed(outcome.status, statusMessage(outcome.status));
        if (outcome.status == 401) {
            const QJsonObject reason = Json::objectFromText(outcome.body);
            if (Json::stringValue(reason.value(QStringLiteral("reason"))) == QLatin1String("force")) {
                verdict.effect = SignInEffect::ForceLogout;
            } else {
                verdict.effect = SignInEffect::LoginOverTime;
                verdict.overTimeText = Json::stringValue(reason.value(QStringLiteral("error_msg")));
            }
        }
        return verdict;
    }
    const QJsonValue retValue = body->isObject() ? body->toObject().value(QStringLiteral("ret")) : QJsonValue();
    const std::optional<qint64> ret = Json::optionalInt(retValue);
    // Only a negative number rejects the body: {"ret":0} is accepted whole, as is a body without a
    // usable "ret", while {"ret":-5,"msg":"x"} fails with code -5 and text "x".
    if (!ret || *ret >= 0) {
        verdict.response = ApiResponse::accepted(*body);
        return verdict;
    }
    const QJsonValue msg = body->toObject().value(QStringLiteral("msg"));
    verdict.response = ApiResponse::failed(*ret, Json::stringValue(msg));
    return verdict;
}
