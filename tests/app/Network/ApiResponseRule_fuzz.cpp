// Feeds arbitrary web API answers (two bytes of HTTP status, then the body) to the response rule
// and the server models read from an accepted body's "data": nothing may crash, and an answer
// the rule refuses carries an error to show.
#include "Network/ApiResponseRule.h"
#include "Network/JsonValue.h"
#include "Storage/GameModels.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HttpOutcome outcome;
    outcome.hasResponse = size >= 2;
    if (size >= 2) {
        outcome.status = data[0] << 8 | data[1];
        outcome.body = QByteArray(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    }
    const ResponseVerdict verdict = evaluateResponse(outcome);
    if (!verdict.response.success && !verdict.response.error) {
        std::abort();
    }
    if (!verdict.response.success) {
        return 0;
    }
    const QJsonValue payload = Json::dictionaryValue(verdict.response.result).value(QStringLiteral("data"));
    KVGameInfo::fromJson(payload);
    GameZoneInfo::fromJson(payload);
    KVNodeInfoModel::fromJson(payload);
    AccNodeDetailModel::fromJson(payload);
    for (const QJsonValue& entry : Json::arrayValue(payload)) {
        KVNodeInfoModel::fromJson(entry);
        AccNodeDetailModel::fromJson(entry);
    }
    return 0;
}
