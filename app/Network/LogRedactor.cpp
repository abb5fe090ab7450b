// Masking of secrets in log lines; see LogRedactor.h.
#include "LogRedactor.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace LogRedactor {

// Masks secrets in text bound for a log. One key test serves the JSON walk and the URL query; free
// text goes through a separate pattern holding the same words, so a new secret word has to be
// added in both places. The test searches anywhere in the key, so "access_token_ttl" counts as
// secret too.
bool isSecretKey(const QString& key)
{
    static const QRegularExpression secret(QStringLiteral("credential|password|passwd|pwd|token|secret"),
                                           QRegularExpression::CaseInsensitiveOption);
    return secret.match(key).hasMatch();
}

QJsonValue redactJson(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A secret key loses its whole value, even an object or array; only values under other
            // keys are searched deeper.
            it.value() = isSecretKey(it.key()) ? QJsonValue(Mask) : redactJson(it.value());
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (auto it = array.begin(); it != array.end(); ++it) {
            *it = redactJson(*it);
        }
        return array;
    }
    return value;
}

QVariantMap redactMap(const QVariantMap& map)
{
    return redactJson(QJsonObject::fromVariantMap(map)).toObject().toVariantMap();
}

QString redactUrl(const QString& url)
{
    QUrl parsed(url);
    if (!parsed.hasQuery()) {
        return redactText(url);
    }
    QUrlQuery query(parsed);
    const auto items = query.queryItems(QUrl::FullyEncoded);
    QUrlQuery masked;
    for (const auto& [key, value] : items) {
        // The items come out percent-encoded, so the key is decoded for the test: "%74oken" is
        // recognised as "token".
        masked.addQueryItem(key, isSecretKey(QUrl::fromPercentEncoding(key.toUtf8())) ? Mask : value);
    }
    parsed.setQuery(masked);
    return parsed.toString(QUrl::FullyEncoded);
}

QString redactText(const QString& text)
{
    // key, then an optional closing quote, a separator (":" or "="), an optional opening quote, then
    // the value up to the next quote, separator or white space.
    static const QRegularExpression pattern(
        QStringLiteral(R"re(([A-Za-z0-9_\-]*(?:credential|password|passwd|pwd|token|secret)[A-Za-z0-9_\-]*))re"
                       R"re((\\?"?\s*[:=]\s*\\?"?)([^"\\&,;\s}\]]+))re"),
        QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    // Key and separator are put back and only the value changes: "password=abc&x=1" becomes
    // "password=***&x=1", because the value stops at "&".
    result.replace(pattern, QStringLiteral("\\1\\2") + Mask);
    return result;
}

} // namespace LogRedactor
