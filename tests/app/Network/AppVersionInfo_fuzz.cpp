// Feeds arbitrary update-check answers (the body of an accepted 200) to the response rule, the
// version record and the rules that judge it: nothing may crash, a version is never newer than
// itself, and the update window never gets a link that is not an absolute web link (https or http).
#include "Network/ApiResponseRule.h"
#include "Network/AppVersionInfo.h"
#include "Network/JsonValue.h"

#include <QUrl>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HttpOutcome outcome{true, 200, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))};
    const ResponseVerdict verdict = evaluateResponse(outcome);
    for (const QJsonValue& candidate :
         {verdict.response.result, Json::dictionaryValue(verdict.response.result).value(QStringLiteral("data"))}) {
        const AppVersionInfo info = AppVersionInfo::fromJson(candidate);
        if (VersionCompare::isNewer(info.app_version, info.app_version)) {
            std::abort();
        }
        VersionCompare::isNewer(info.app_version, QStringLiteral("2.3.4"));
        if (isOpenableUpdateLink(info.install_file_link)) {
            const QUrl url(info.install_file_link);
            const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
            if (!web || url.host().isEmpty()) {
                std::abort();
            }
        }
    }
    return 0;
}
