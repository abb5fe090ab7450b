// See AppNetworkSession.h.
#include "AppNetworkSession.h"

#include <QNetworkReply>

namespace {

// Keeps one process-wide list that a session joins when constructed and leaves when destroyed. The
// list has no lock, so sessions must be created, destroyed and listed on one thread.
QList<AppNetworkSession*>& sessions()
{
    static QList<AppNetworkSession*> all;
    return all;
}

} // namespace

AppNetworkSession::AppNetworkSession(int timeoutMs, QObject* parent) : QNetworkAccessManager(parent)
{
    setTransferTimeout(timeoutMs);
    sessions().append(this);
}

AppNetworkSession::~AppNetworkSession()
{
    sessions().removeAll(this);
}

QList<AppNetworkSession*> AppNetworkSession::live()
{
    return sessions();
}

QList<QNetworkReply*> AppNetworkSession::inFlight() const
{
    QList<QNetworkReply*> replies;
    // Qt makes replies children of their manager, and finished ones stay so until deleted, hence
    // the isRunning() test.
    for (QNetworkReply* reply : findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        if (reply->isRunning()) {
            replies.append(reply);
        }
    }
    return replies;
}
