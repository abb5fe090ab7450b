// See AccConfigDocuments.h.
#include "AccConfigDocuments.h"

#include "TextCrypto.h"

#include <QJsonDocument>

namespace AccConfigDocuments {

namespace {
// The CN2 section is disabled; its user name and addresses only have to have their form.
const QString kCn2UserName = QStringLiteral("cn2user");
const QString kCn2ServerAddress = QStringLiteral("192.0.2.10");
const QString kCn2DownloadAddress = QStringLiteral("192.0.2.11");
} // namespace

// 2999 leaves 999 and gives 1000, while 3000 leaves 0 and gives 1, so the id is never 0.
qint64 eventId(quint32 random)
{
    return static_cast<qint64>(random % 1000) + 1;
}

// The product line, protocol, mode and client type are fixed; the rest comes from the values, with
// the event id worked out from the random number.
QJsonObject clientSection(const ClientValues& values)
{
    QJsonObject client{
        {QStringLiteral("product_line"), QJsonObject{{QStringLiteral("type"), QStringLiteral("corvane-mac")},
                                                     {QStringLiteral("version"), values.appVersion}}},
        {QStringLiteral("serverid"), values.serverId},
        {QStringLiteral("select_zone_flag"), values.selectZoneFlag},
        {QStringLiteral("protocol"), QStringLiteral("UDP")},
        {QStringLiteral("mode"), 8},
        {QStringLiteral("networkReachablePort"), 0},
        {QStringLiteral("sn"), values.deviceCode},
        {QStringLiteral("eventId"), eventId(values.random)},
        {QStringLiteral("vpn_mode"), QStringLiteral("TUN")},
        {QStringLiteral("client_type"), 60},
        {QStringLiteral("username"), values.username},
    };
    // A password that is set but empty is still written, since only the presence of the optional
    // is tested.
    if (values.password) {
        client.insert(QStringLiteral("password"), *values.password);
    }
    return client;
}

QJsonObject gameInfoSection(qint64 gameId)
{
    return QJsonObject{{QStringLiteral("game_id"), gameId}};
}

QJsonObject serverSection(const QString& address, qint64 port)
{
    return QJsonObject{{QStringLiteral("address"), address}, {QStringLiteral("port"), port}};
}

QJsonObject customProfile(const QJsonObject& gameConfig, const QString& gameArea)
{
    return QJsonObject{{QStringLiteral("kvproxy_game_config"), gameConfig},
                       {QStringLiteral("kvproxy_config"), QJsonObject{{QStringLiteral("game_area"), gameArea}}}};
}

// The profile is taken by value, so the edit below stays out of the caller's object.
QJsonObject withNumericConfuse(QJsonObject gameConfig)
{
    const auto confuse = gameConfig.find(QStringLiteral("confuse"));
    // Only a "confuse" at the top level is looked at: "abc" becomes 7, whereas 3 or a missing key
    // leaves the profile as it came.
    if (confuse != gameConfig.end() && confuse->isString()) {
        *confuse = 7;
    }
    return gameConfig;
}

std::optional<QJsonArray> sniList(const QString& tlsSniText)
{
    if (tlsSniText.isEmpty()) {
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(tlsSniText.toUtf8());
    // A text that fails to parse gives a null document, which is no array either, so broken JSON
    // ends here too.
    if (!document.isArray()) {
        return std::nullopt;
    }
    const QJsonArray list = document.array();
    // One entry of another kind drops the whole list: ["a", 1] gives none. An empty list [] passes
    // and comes back as an empty list, which is not the same as none.
    for (const QJsonValue& entry : list) {
        if (!entry.isString()) {
            return std::nullopt;
        }
    }
    return list;
}

// Failed decryption, broken JSON and JSON of another kind all come back as the same empty object,
// so the caller can't tell them apart.
QJsonObject divertFromSplitFlow(const QString& splitFlow, const QString& splitFlowKey)
{
    const std::optional<QString> text = TextCrypto::aes128DecryptNoPadding(splitFlow, splitFlowKey);
    if (!text) {
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

// Only the password varies. The port and address lists are present but empty, and everything sits
// one level down, under "server".
QJsonObject cn2Section(const QString& cn2Password)
{
    const QJsonObject server{
        {QStringLiteral("cn2Check"), 0},
        {QStringLiteral("cn2DnCheck"), 0},
        {QStringLiteral("username"), kCn2UserName},
        {QStringLiteral("password"), cn2Password},
        {QStringLiteral("server_addr"), kCn2ServerAddress},
        {QStringLiteral("download_server_addr"), kCn2DownloadAddress},
        {QStringLiteral("portList"), QJsonArray()},
        {QStringLiteral("cn2Addrs"), QJsonArray()},
        {QStringLiteral("cn2DownloadAddrs"), QJsonArray()},
        {QStringLiteral("bgpAddrs"), QJsonArray()},
    };
    return QJsonObject{{QStringLiteral("server"), server}};
}

} // namespace AccConfigDocuments
