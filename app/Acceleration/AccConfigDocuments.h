// The two documents of an acceleration start, as the helper's engine reads them: the start
// configuration (gameinfo, client, server, customProfile, SNI) and the divert configuration (the
// split-flow rules under "divert" and the fixed, disabled "cn2" section). Pure functions: values
// in, JSON out; the start pipelines fill them from the web API's answers.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace AccConfigDocuments {

// The values of the start document's "client" section that vary per start.
struct ClientValues {
    qint64 serverId = 0;             // the selected zone's acct_id (games), the screen's zone id (applications)
    QString selectZoneFlag;          // the zone flag (games), the split-flow flag (applications)
    QString appVersion;              // the app's short version
    QString deviceCode;              // the device code
    QString username;                // the signed-in member name; empty when absent
    std::optional<QString> password; // the proxy password; the key is left out without one
    quint32 random = 0;              // a uniform 32-bit random value for the event id
};

// 1..1000: the random value modulo 1000, plus 1.
qint64 eventId(quint32 random);
QJsonObject clientSection(const ClientValues& values);
QJsonObject gameInfoSection(qint64 gameId);
QJsonObject serverSection(const QString& address, qint64 port);
// {"kvproxy_game_config": profile, "kvproxy_config": {"game_area": area}}.
QJsonObject customProfile(const QJsonObject& gameConfig, const QString& gameArea);
// The game start's profile rule: a text "confuse" becomes the integer 7; anything else stays.
QJsonObject withNumericConfuse(QJsonObject gameConfig);
// The "SNI" list from the client configuration's TLS_SNI text: a JSON list of texts, else none.
std::optional<QJsonArray> sniList(const QString& tlsSniText);

// The "divert" value from the web API's "split_flow" text: Base64, AES-128-CBC without padding
// under the split-flow key, NULs stripped, JSON. Anything but a JSON object gives an empty object.
QJsonObject divertFromSplitFlow(const QString& splitFlow, const QString& splitFlowKey);
// The fixed CN2 section, with both checks 0 so the engine starts neither CN2 divert.
QJsonObject cn2Section(const QString& cn2Password);

} // namespace AccConfigDocuments
