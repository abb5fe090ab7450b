// The web API client; see NetworkManager.h.
#include "NetworkManager.h"

#include "Acceleration/KVTools.h"
#include "Account/CVUserState.h"
#include "ApiResponseRule.h"
#include "AppLog.h"
#include "CommonTool.h"
#include "JsonValue.h"
#include "LogRedactor.h"
#include "NotificationCenter.h"
#include "TlsTrust.h"
#include "UrlEncoding.h"

#include <QHttpMultiPart>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

// Sends web API requests and handles their answers. Both public request forms meet in send(),
// which places the parameters, adds the common headers and counts the exchange as in flight. When
// the reply finishes, its outcome is evaluated, sign-in notifications are posted, a redacted line
// is logged and the caller's completion runs; only then does the count drop, and callers waiting
// for quiet are released at zero. Helper log uploads use a second session and report through a
// signal, outside that count.
Q_LOGGING_CATEGORY(lcNetwork, "corvane.network")

namespace {

QByteArray verbOf(HttpMethod method)
{
    switch (method) {
    case HttpMethod::Get:
        return "GET";
    case HttpMethod::Post:
        return "POST";
    case HttpMethod::Delete:
        return "DELETE";
    case HttpMethod::Put:
        return "PUT";
    case HttpMethod::Patch:
        return "PATCH";
    }
    // Reached only by a value that none of the cases names.
    return "GET";
}

} // namespace

HttpOutcome outcomeOf(QNetworkReply* reply)
{
    HttpOutcome outcome;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt leaves the status attribute invalid when no HTTP answer arrived, for example after a
    // failed connection; the status is then 0, and hasResponse tells the two situations apart.
    outcome.hasResponse = status.isValid();
    outcome.status = status.toInt();
    // Reading drains the reply, so a second call on the same reply would yield an empty body.
    outcome.body = reply->readAll();
    return outcome;
}

NetworkManager::NetworkManager(const AppConfig& config, CommonTool& tool, const CVUserState& user,
                               NotificationCenter& center, AppLog* log, QObject* parent)
    : QObject(parent), m_config(config), m_tool(tool), m_user(user), m_center(center), m_log(log),
      m_ssl(appSslConfiguration(config))
{
    connect(&m_center, &NotificationCenter::posted, this, [this](const QString& name, const QVariant& object) {
        if (name == Notification::UploadVPNLog) {
            // An object that is not a string still starts an upload, with empty text.
            uploadHelperLog(object.typeId() == QMetaType::QString ? object.toString() : QString());
        }
    });
}

HeaderMap NetworkManager::commonHeaders(const HeaderMap& extra) const
{
    // The caller's headers are copied first so that the inserts below win over entries with the
    // same key.
    HeaderMap headers = extra;
    if (m_user.isSignedIn()) {
        headers.insert(QStringLiteral("Login-Credential"),
                       m_user.userInfo ? m_user.userInfo->login_credential : QString());
    }
    headers.insert(QStringLiteral("User-Agent"), m_tool.userAgent());
    return headers;
}

void NetworkManager::request(HttpMethod method, const QString& url, const QVariantMap& parameters,
                             const HeaderMap& headers, ApiCompletion completion)
{
    send(method, url, parameters, headers, false, std::move(completion));
}

void NetworkManager::requestJSON(HttpMethod method, const QString& url, const QVariantMap& parameters,
                                 const HeaderMap& headers, ApiCompletion completion)
{
    send(method, url, parameters, headers, true, std::move(completion));
}

void NetworkManager::send(HttpMethod method, const QString& url, const QVariantMap& parameters,
                          const HeaderMap& headers, bool jsonBody, ApiCompletion completion)
{
    QUrl target(url);
    QByteArray body;
    QByteArray contentType;
    // Only form-style GET and DELETE carry parameters in the URL; requestJSON sends a body
    // whatever the verb.
    const bool inQuery = !jsonBody && (method == HttpMethod::Get || method == HttpMethod::Delete);
    if (inQuery) {
        if (!parameters.isEmpty()) {
            const QByteArray encoded = UrlEncoding::encode(parameters);
            const QString existing = target.query(QUrl::FullyEncoded);
            // A query already in the URL is kept: "a=1" with parameter b=2 gives "a=1&b=2". The
            // encoder has already escaped its text, so strict mode is used to take it without
            // tolerant corrections.
            target.setQuery(existing.isEmpty() ? QString::fromLatin1(encoded)
                                               : existing + QLatin1Char('&') + QString::fromLatin1(encoded),
                            QUrl::StrictMode);
        }
    } else if (jsonBody) {
        // Unlike the form branch, this one has no empty check: no parameters still send an empty
        // JSON object.
        body = Json::compactText(QJsonObject::fromVariantMap(parameters));
        contentType = "application/json";
    } else if (!parameters.isEmpty()) {
        body = UrlEncoding::encode(parameters);
        contentType = "application/x-www-form-urlencoded; charset=utf-8";
    }

    QNetworkRequest request(target);
    request.setSslConfiguration(m_ssl);
    request.setTransferTimeout(m_timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    const HeaderMap all = commonHeaders(headers);
    for (auto it = all.begin(); it != all.end(); ++it) {
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    if (!contentType.isEmpty()) {
        // Set after the raw headers, so the type matching the body built here replaces a
        // Content-Type passed by the caller. Without a body type, the caller's value stays.
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    }
    QNetworkReply* reply = m_session.sendCustomRequest(request, verbOf(method), body);
    ++m_inFlight;
    // With this object as context, the handler is dropped if the manager is destroyed first, and
    // the completion then never runs.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, url, parameters, completion = std::move(completion)]() {
                // Deletion waits for the event loop, so the reply can still be read on the next
                // line.
                reply->deleteLater();
                logRequest(outcomeOf(reply), url, parameters, completion);
                // The count drops only after the completion has run, so a follow-up request sent
                // from it keeps the count above zero: 1, then 2 during the completion, then 1, and
                // the waiters go on waiting.
                if (--m_inFlight == 0) {
                    std::vector<std::function<void()>> waiters;
                    // Swapping the list out first lets a waiter call whenSettled() again without
                    // changing the vector being walked; such a new entry waits for the next time
                    // the count reaches zero.
                    waiters.swap(m_settledWaiters);
                    for (const std::function<void()>& waiter : waiters) {
                        waiter();
                    }
                }
            });
}

void NetworkManager::whenSettled(std::function<void()> done)
{
    if (m_inFlight == 0) {
        // Deferred even when idle, so the callback never runs inside the caller's own call.
        QTimer::singleShot(0, this, std::move(done));
        return;
    }
    m_settledWaiters.push_back(std::move(done));
}

void NetworkManager::logRequest(const HttpOutcome& outcome, const QString& url, const QVariantMap& parameters,
                                const ApiCompletion& completion)
{
    // Evaluated once, and the same verdict drives the notifications, the log line and the
    // completion. Receivers of the notifications run before the log line is written.
    const ResponseVerdict verdict = evaluateResponse(outcome);
    // The sign-in notifications go out before the completion runs, as the main window expects.
    if (verdict.effect == SignInEffect::ForceLogout) {
        m_center.post(Notification::ForceLogout);
    } else if (verdict.effect == SignInEffect::LoginOverTime) {
        m_center.post(Notification::LoginStatuOverTime, verdict.overTimeText);
    }
    const ApiResponse& response = verdict.response;
    // The log is optional; without one, notifications and completion still take place.
    if (m_log) {
        // Secrets never reach the log: it is uploaded to the service and read by people.
        const QString printedParameters =
            parameters.isEmpty()
                ? QStringLiteral("nil")
                : QString::fromUtf8(Json::compactText(QJsonObject::fromVariantMap(LogRedactor::redactMap(parameters))));
        QString line = QStringLiteral("url: ") + LogRedactor::redactUrl(url) + QStringLiteral(",\n parameters: ") +
                       printedParameters + QStringLiteral(",\n");
        if (response.success) {
            QByteArray printed = Json::prettyText(LogRedactor::redactJson(response.result));
            line += QStringLiteral(" response: ") +
                    (printed.isEmpty() ? QStringLiteral("unknown") : QString::fromUtf8(printed)) +
                    QStringLiteral(",\n");
        } else {
            line += QStringLiteral(" error: ") + (response.error ? response.error->msg : tr("网络错误")) +
                    QStringLiteral(",\n");
        }
        m_log->addLog(KVMacLogType::normal, line);
    }
    if (completion) {
        // The response belongs to the local verdict, so a completion that needs it later must copy
        // it rather than keep the reference.
        completion(response);
    }
}

void NetworkManager::uploadHelperLog(const QString& text)
{
    const QString url = m_config.apiUrl(QStringLiteral("/api/common_bll/v1/external/60/log/action/upload"));
    const QString member = m_user.userInfo ? m_user.userInfo->member_name : QStringLiteral("unknown");
    // Eight characters of a random UUID keep two uploads by one member at the same time from
    // sharing a name.
    const QString fileName = member + QLatin1Char('_') + KVTools::getTimeStringWithDate(QDateTime::currentDateTime()) +
                             QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);

    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
    QString quoted = fileName;
    // A bare quote in the member name would end the filename parameter early, so it is written as
    // %22.
    quoted.replace(QLatin1Char('"'), QStringLiteral("%22"));
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(quoted));
    file.setBody(text.toUtf8());
    multipart->append(file);

    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(m_ssl);
    // The upload carries the user's credential and the app's User-Agent like every other request,
    // so the service can tell whose log it is and refuse uploads from strangers.
    const HeaderMap headers = commonHeaders({});
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    QNetworkReply* reply = m_uploadSession.post(request, multipart);
    // The multipart must outlive the transfer that reads from it; as a child of the reply it is
    // freed together with it.
    multipart->setParent(reply);
    // Counted in UTF-8 bytes as sent, not in characters, and captured so the handler need not hold
    // the text.
    const qsizetype size = text.toUtf8().size();
    // Success is told only after the service accepted the file; the text itself is never printed,
    // since helper lines can carry addresses and names the console must not show.
    connect(reply, &QNetworkReply::finished, this, [this, reply, size]() {
        reply->deleteLater();
        const ResponseVerdict verdict = evaluateResponse(outcomeOf(reply));
        if (verdict.response.success) {
            qCInfo(lcNetwork).noquote() << tr("上传成功") << size << "bytes";
        } else {
            qCWarning(lcNetwork).noquote()
                << tr("上传失败") << verdict.response.error->code << verdict.response.error->msg;
        }
        // Emitted on success and failure alike, so a listener can end its wait either way.
        emit helperLogUploadFinished(verdict.response.success);
    });
}
