// Reading rules of the app's JSON values; see JsonValue.h.
#include "JsonValue.h"

#include <QJsonDocument>
#include <cmath>

namespace Json {

// Turns loosely typed JSON into fixed C++ types and back into text. The readers switch on the
// value's kind and fall back to a default, or to no value in optionalInt; intValue builds on
// doubleValue and so accepts the same kinds. The parsing and printing functions work around
// QJsonDocument, which holds only an object or an array at top level. The functions share no state
// and may be called in any order.
QString stringValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers print without exponent or decimals, so an id of 1234567 stays "1234567".
        // The bound lies just under 2^53, up to which a double holds each integer exactly.
        if (std::trunc(number) == number && std::fabs(number) < 9.0e15) {
            return QString::number(static_cast<qint64>(number));
        }
        // Seventeen significant digits read back as the same double, at the price of 0.1 giving
        // "0.10000000000000001".
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return {};
    }
}

double doubleValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QJsonValue::String: {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(number) ? number : 0.0;
    }
    default:
        return 0.0;
    }
}

qint64 intValue(const QJsonValue& value)
{
    const double number = doubleValue(value);
    // Out-of-range numbers from a hostile answer must not reach an undefined conversion.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) {
        return 0;
    }
    return static_cast<qint64>(number);
}

bool boolValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String: {
        const QString text = value.toString().trimmed().toLower();
        // Texts are matched, not converted: the number 2 is true, but the text "2" is false.
        return text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1");
    }
    default:
        return false;
    }
}

std::optional<qint64> optionalInt(const QJsonValue& value)
{
    // Stricter than intValue, so a caller can tell a sent 0 from no number: the text "5" gives no
    // value here but 5 there.
    if (value.type() != QJsonValue::Double) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) {
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

QJsonObject dictionaryValue(const QJsonValue& value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

QJsonArray arrayValue(const QJsonValue& value)
{
    return value.isArray() ? value.toArray() : QJsonArray();
}

std::optional<QJsonValue> parseFragment(const QByteArray& body)
{
    // QJsonDocument reads only objects and arrays; wrapping the body in a one-element array admits
    // the top-level fragments that the service's client accepts, and nothing else.
    if (body.trimmed().isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    // The size check rejects a body such as "1,2", which the brackets would turn into a valid
    // array of two.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        return std::nullopt;
    }
    return document.array().at(0);
}

static QByteArray printed(const QJsonValue& value, QJsonDocument::JsonFormat format)
{
    if (value.isObject()) {
        return QJsonDocument(value.toObject()).toJson(format).trimmed();
    }
    if (value.isArray()) {
        return QJsonDocument(value.toArray()).toJson(format).trimmed();
    }
    // A bare value is printed inside an array and the brackets are cut off: ["a"] becomes "a" with
    // its quotes. Compact form keeps line breaks out of the cut.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray prettyText(const QJsonValue& value)
{
    return printed(value, QJsonDocument::Indented);
}

QByteArray compactText(const QJsonValue& value)
{
    return printed(value, QJsonDocument::Compact);
}

QJsonObject objectFromText(const QByteArray& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // Malformed text and a top-level array give the same result as "{}", so a caller can't tell
    // them apart.
    return document.isObject() ? document.object() : QJsonObject();
}

} // namespace Json
