// See AccOperateDataManager.h.
#include "AccOperateDataManager.h"

#include "AppContext.h"
#include "Network/JsonValue.h"

namespace AccOperateDataManager {

namespace {

// Turns web API answers into the model lists that the game detail panel draws. The two fetchers
// send a GET request and pass the response through the matching parser before calling back, while
// the parsers can also run alone on an answer in hand. The parsers look at the success flag first,
// so a failed request comes out as an empty list, and a caller cannot tell it from a game with
// nothing to show. No state is kept between calls.
QJsonArray listAt(const ApiResponse& response, const QString& key)
{
    return response.success ? Json::arrayValue(Json::dictionaryValue(response.result).value(key)) : QJsonArray();
}

} // namespace

QList<NoticeDataInfo> parseNotices(const ApiResponse& response)
{
    const QJsonArray notices = listAt(response, QStringLiteral("notice_list"));
    // Without this check an empty array would still give one notice, since first() on it returns
    // an undefined value.
    if (notices.isEmpty()) {
        return {};
    }
    return {NoticeDataInfo::fromJson(notices.first())};
}

QList<NewsDataInfo> parseNews(const ApiResponse& response)
{
    // One model per entry, in the answer's order and unfiltered, so the list is as long as the
    // array.
    QList<NewsDataInfo> news;
    for (const QJsonValue& entry : listAt(response, QStringLiteral("records"))) {
        news.append(NewsDataInfo::fromJson(entry));
    }
    return news;
}

QList<HomeBannerItemModel> parseBanners(const ApiResponse& response)
{
    return response.success ? HomeBannerItemModel::listFromAnswer(response.result) : QList<HomeBannerItemModel>();
}

void fetchGameNotices(AppContext& app, qint64 gameId, qint64 zoneId,
                      std::function<void(const QList<NoticeDataInfo>&)> completion)
{
    app.network.request(HttpMethod::Get, app.config.apiUrl(QStringLiteral("/api/common_bll/v1/game_notices")),
                        {{QStringLiteral("game_id"), gameId}, {QStringLiteral("zone_id"), zoneId}}, {},
                        [completion](const ApiResponse& response) {
                            // Calling an empty std::function would throw, so a caller may pass
                            // none.
                            if (completion) {
                                completion(parseNotices(response));
                            }
                        });
}

void fetchGameNews(AppContext& app, qint64 gameId, std::function<void(const QList<NewsDataInfo>&)> completion)
{
    app.network.request(HttpMethod::Get,
                        app.config.apiUrl(QStringLiteral("/api/common_bll/v1/game_detail_news/%1").arg(gameId)), {}, {},
                        [completion](const ApiResponse& response) {
                            if (completion) {
                                completion(parseNews(response));
                            }
                        });
}

} // namespace AccOperateDataManager
