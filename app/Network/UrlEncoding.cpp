// Form and query encoding; see UrlEncoding.h.
#include "UrlEncoding.h"

#include <QStringList>
#include <QUrl>

namespace UrlEncoding {
namespace {

// Flattens nested parameters into escaped key=value parts and joins them with "&". Each level of
// nesting extends the key, and escaping happens once, at the leaf, so brackets are escaped too.
QByteArray escape(const QString& text)
{
    return QUrl::toPercentEncoding(text, "-._~/?");
}

// For key "a" holding an object whose "b" is the list 1, 2, the recursion yields a[b][]=1 and
// a[b][]=2, before escaping. An empty list or object adds no part at all.
void append(QList<QByteArray>& out, const QString& key, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            append(out, key + QLatin1Char('[') + it.key() + QLatin1Char(']'), it.value());
        }
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        for (const QVariant& item : value.toList()) {
            append(out, key + QStringLiteral("[]"), item);
        }
        return;
    }
    case QMetaType::Bool:
        out.append(escape(key) + '=' + (value.toBool() ? "1" : "0"));
        return;
    default:
        out.append(escape(key) + '=' + escape(value.toString()));
        return;
    }
}

} // namespace

QByteArray encode(const QVariantMap& parameters)
{
    QList<QByteArray> parts;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) { // QVariantMap iterates sorted
        append(parts, it.key(), it.value());
    }
    return parts.join('&');
}

} // namespace UrlEncoding
