// See LaunchAdverts.h.
#include "LaunchAdverts.h"

#include "AppContext.h"
#include "Main/Home/MainViewController.h"
#include "Main/Home/Views/CVMainViewAdvView.h"

#include <QPointer>

namespace LaunchAdverts {

// Requests the launch adverts and passes the answer to handle, which shows the first one
// shouldShow accepts. shouldShow also writes the showing to the settings, so asking it is not free
// of effects. The completion travels with the reply and either runs at once or becomes the view's
// closeBlock. The window is held by QPointer because it may go before the answer; the context is
// held by reference and must outlive the request.
void fetch(AppContext& context, MainViewController* main, std::function<void()> completion)
{
    QPointer<MainViewController> window(main);
    context.network.request(HttpMethod::Get,
                            context.config.apiUrl(QStringLiteral("/api/common_bll/v1/client_advertisements")),
                            {{QStringLiteral("client_type"), QStringLiteral("mac")},
                             {QStringLiteral("client_version"), context.tool.appVersion()},
                             {QStringLiteral("adv_type"), QStringLiteral("MAC_START_AD")}},
                            {}, [&context, window, completion = std::move(completion)](const ApiResponse& answer) {
                                handle(answer, context.defaults, window, completion);
                            });
}

void handle(const ApiResponse& answer, QSettings& defaults, MainViewController* main, std::function<void()> completion)
{
    if (!answer.success) {
        completion();
        return;
    }
    for (const HomeBannerItemModel& advert : HomeBannerItemModel::listFromAnswer(answer.result)) {
        if (!shouldShow(advert, defaults, QDateTime::currentDateTime())) {
            continue;
        }
        if (main) { // without the main window nothing is shown and the flow stops here
            CVMainViewAdvView* view = main->mainAdvView();
            view->configure(advert);
            view->closeBlock = completion;
            view->show();
            view->raise();
        }
        // Stops at the first match: asking shouldShow about a further advert would record it as
        // shown.
        return;
    }
    completion();
}

// Compares calendar days, not 24 hours: shown at 23:50, an advert may show again at 00:10. With
// nothing stored the date is invalid and the answer is false.
bool isToday(const QDateTime& date, const QDateTime& now)
{
    return date.isValid() && date.date() == now.date();
}

bool shouldShow(const HomeBannerItemModel& model, QSettings& defaults, const QDateTime& now)
{
    if (model.display_condition == QLatin1String("ONLY_ONCE")) {
        const QString key = QStringLiteral("kLauchAdvShowOnlyOnceArray");
        QVariantList shown;
        const QVariant stored = defaults.value(key);
        if (stored.canConvert<QVariantList>()) {
            shown = stored.toList();
        }
        // With 7 and 9 stored, id 9 is refused, while id 12 passes and leaves 7, 9, 12.
        for (const QVariant& id : shown) {
            if (id.toLongLong() == model.id) {
                return false;
            }
        }
        shown.append(model.id);
        defaults.setValue(key, shown);
        defaults.sync();
        return true;
    }
    if (model.display_condition == QLatin1String("ONCE_A_DAY")) {
        const QString key = QStringLiteral("kLauchAdvShowADayLastDate_%1").arg(model.id);
        if (isToday(defaults.value(key).toDateTime(), now)) {
            return false;
        }
        defaults.setValue(key, now);
        defaults.sync();
        return true;
    }
    // Any other condition shows at every launch and records nothing.
    return true;
}

} // namespace LaunchAdverts
