// The launch advert at the end of the start-up: the service's "MAC_START_AD" adverts, the first
// whose display condition allows it shown over the main window. The completion runs exactly once
// when the advert flow is over: at once when nothing is shown, else when the advert closes.
#pragma once

#include "Common/HomeBannerItemModel.h"
#include "Network/ApiTypes.h"

#include <QDateTime>
#include <QSettings>
#include <functional>

class AppContext;
class MainViewController;

namespace LaunchAdverts {

void fetch(AppContext& context, MainViewController* main, std::function<void()> completion);
void handle(const ApiResponse& answer, QSettings& defaults, MainViewController* main, std::function<void()> completion);
// Whether the advert may show now; records the showing ("ONLY_ONCE": its id in
// "kLauchAdvShowOnlyOnceArray"; "ONCE_A_DAY": today under "kLauchAdvShowADayLastDate_<id>").
bool shouldShow(const HomeBannerItemModel& model, QSettings& defaults, const QDateTime& now);
bool isToday(const QDateTime& date, const QDateTime& now);

} // namespace LaunchAdverts
