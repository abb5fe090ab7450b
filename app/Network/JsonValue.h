// The reading rules the app applies to every JSON value of the web API: a missing key or a value of
// another kind reads as empty text, 0 or false, so models are filled without ever failing.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace Json {

// Text of a string; a number gives its decimal text, a Boolean "true" or "false"; anything else "".
QString stringValue(const QJsonValue& value);
// A number truncated toward zero, a Boolean as 0 or 1, a numeric text as its number; anything else 0.
qint64 intValue(const QJsonValue& value);
double doubleValue(const QJsonValue& value);
// A Boolean, a non-zero number, or the texts "true", "yes", "1" (any case); anything else false.
bool boolValue(const QJsonValue& value);
// The integer of a number only; no value for a missing key or any other kind.
std::optional<qint64> optionalInt(const QJsonValue& value);
QJsonObject dictionaryValue(const QJsonValue& value);
QJsonArray arrayValue(const QJsonValue& value);

// Parses a body that may hold a bare number, text or null at top level (fragments allowed).
std::optional<QJsonValue> parseFragment(const QByteArray& body);
// JSON text of a value, pretty-printed (UTF-8). A bare value is printed as its JSON fragment.
QByteArray prettyText(const QJsonValue& value);
QByteArray compactText(const QJsonValue& value);
// JSON text in, an object out; an empty object when the text is not a JSON object.
QJsonObject objectFromText(const QByteArray& text);

} // namespace Json
