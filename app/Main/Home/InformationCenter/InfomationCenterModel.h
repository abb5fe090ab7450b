// One message of the information centre, from an element of the notices answer's "notices" array.
// Whether it was read is kept only on this machine (the local store), matched by its id as text.
#pragma once

#include "Common/AnswerGate.h"
#include "Network/ApiTypes.h"

#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>

class AppContext;

struct InfomationCenterModel {
    QString notice_summary;
    QString start_at;
    bool need_remind = false;
    QString expire_at;
    QString notice_title;
    QString message_id; // "id", read as text
    bool is_read = false;

    static InfomationCenterModel fromJson(const QJsonValue& json);
    // The answer's "notices" (anything else there counts as no messages), in order.
    static QList<InfomationCenterModel> listFromAnswer(const QJsonValue& answer);
    // Asks the web API for the notices; the answer goes to `done` only while the ticket is current
    // (its asker lives and asked nothing since).
    static void request(AppContext& context, AnswerGate::Ticket ticket, std::function<void(const ApiResponse&)> done);
};
