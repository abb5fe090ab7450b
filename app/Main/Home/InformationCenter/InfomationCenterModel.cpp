// See InfomationCenterModel.h.
#include "InfomationCenterModel.h"

#include "AppContext.h"
#include "Network/JsonValue.h"

// Asks for the notices and turns the answer into plain records. request() hands on the raw answer,
// failed ones included, and leaves it to the receiver to check success and call listFromAnswer(),
// which reads each element with fromJson(). is_read is not filled here and stays false until the
// receiver sets it.
InfomationCenterModel InfomationCenterModel::fromJson(const QJsonValue& json)
{
    const QJsonObject o = Json::dictionaryValue(json);
    InfomationCenterModel m;
    m.notice_summary = Json::stringValue(o.value(QStringLiteral("notice_summary")));
    m.start_at = Json::stringValue(o.value(QStringLiteral("start_at")));
    m.need_remind = Json::boolValue(o.value(QStringLiteral("need_remind")));
    m.expire_at = Json::stringValue(o.value(QStringLiteral("expire_at")));
    m.notice_title = Json::stringValue(o.value(QStringLiteral("notice_title")));
    m.message_id = Json::stringValue(o.value(QStringLiteral("id")));
    return m;
}

QList<InfomationCenterModel> InfomationCenterModel::listFromAnswer(const QJsonValue& answer)
{
    QList<InfomationCenterModel> messages;
    // toObject() gives an empty object for any other kind of value, so such an answer ends as an
    // empty list.
    for (const QJsonValue& element : Json::arrayValue(answer.toObject().value(QStringLiteral("notices")))) {
        messages.append(fromJson(element));
    }
    return messages;
}

void InfomationCenterModel::request(AppContext& context, AnswerGate::Ticket ticket,
                                    std::function<void(const ApiResponse&)> done)
{
    context.network.request(HttpMethod::Get, context.config.apiUrl(QStringLiteral("/api/common_bll/v1/notices")),
                            {{QStringLiteral("client_type"), QStringLiteral("MAC")}}, {},
                            [ticket, done = std::move(done)](const ApiResponse& answer) {
                                // Tested when the answer arrives, not when the request is sent. An
                                // outdated answer is dropped silently, so done may never run; it
                                // must not be empty, as it is called unchecked.
                                if (ticket) {
                                    done(answer);
                                }
                            });
}
