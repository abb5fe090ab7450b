// Form and query encoding of request parameters: keys sorted, lists as key[]=value, objects as
// key[sub]=value, Booleans as 1 and 0, and only unreserved characters, "/" and "?" left unescaped.
#pragma once

#include <QByteArray>
#include <QVariantMap>

namespace UrlEncoding {

QByteArray encode(const QVariantMap& parameters);

} // namespace UrlEncoding
