// Fetches a game's operation data from the web API: its notices (only the first is shown) and its
// news entries, and reads the banner answer of the application screen. A failed or malformed
// answer gives an empty list; nothing is shown to the user.
#pragma once

#include "Common/HomeBannerItemModel.h"
#include "Network/ApiTypes.h"
#include "Storage/OperateDataModels.h"

#include <QList>
#include <functional>

class AppContext;

namespace AccOperateDataManager {

void fetchGameNotices(AppContext& app, qint64 gameId, qint64 zoneId,
                      std::function<void(const QList<NoticeDataInfo>&)> completion);
void fetchGameNews(AppContext& app, qint64 gameId, std::function<void(const QList<NewsDataInfo>&)> completion);

// Answer readers: "notice_list" (at most the first notice), "records", "data"[0]."advertise_data_list".
QList<NoticeDataInfo> parseNotices(const ApiResponse& response);
QList<NewsDataInfo> parseNews(const ApiResponse& response);
QList<HomeBannerItemModel> parseBanners(const ApiResponse& response);

} // namespace AccOperateDataManager
