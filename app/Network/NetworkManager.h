// The app's one client of the service's web API: common headers, one shared session with a
// 20-second time-out (its upload session too) and no cache, the response rule with its two sign-in notifications, one
// (redacted) log line per exchange, and the upload of helper log text.
#pragma once

#include "ApiTypes.h"
#include "AppConfig.h"
#include "AppNetworkSession.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QVariantMap>
#include <functional>
#include <vector>

class AppLog;
class CommonTool;
class NotificationCenter;
struct CVUserState;
struct HttpOutcome;

using HeaderMap = QMap<QString, QString>;

class NetworkManager : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = AppNetworkSession::DefaultTimeoutMs;

    NetworkManager(const AppConfig& config, CommonTool& tool, const CVUserState& user, NotificationCenter& center,
                   AppLog* log, QObject* parent = nullptr);

    // Parameters in the query for GET and DELETE, as a form body otherwise.
    void request(HttpMethod method, const QString& url, const QVariantMap& parameters, const HeaderMap& headers,
                 ApiCompletion completion);
    // Parameters as a JSON body.
    void requestJSON(HttpMethod method, const QString& url, const QVariantMap& parameters, const HeaderMap& headers,
                     ApiCompletion completion);
    // The extra headers plus "Login-Credential" (signed in only) and "User-Agent", both replacing
    // entries of the same name.
    HeaderMap commonHeaders(const HeaderMap& extra) const;
    // Uploads one block of helper log text as a multipart file.
    void uploadHelperLog(const QString& text);

    const AppConfig& config() const { return m_config; }
    // Trust for every HTTPS exchange of the app: the system's authorities plus the configured ones.
    QSslConfiguration sslConfiguration() const { return m_ssl; }
    // The session for uploads and pictures that do not go through the request operations (the
    // requests' time-out, default settings otherwise).
    AppNetworkSession& uploadSession() { return m_uploadSession; }
    // The time-out of every exchange of both sessions (the requests' and the uploads').
    void setRequestTimeout(int milliseconds)
    {
        m_timeoutMs = milliseconds;
        m_session.setTransferTimeout(milliseconds);
        m_uploadSession.setTransferTimeout(milliseconds);
    }

    // Runs `done` once every request sent so far, and every one their completions sent, has been
    // answered or has failed (at once, on the next turn, when none is on its way).
    void whenSettled(std::function<void()> done);

signals:
    // The helper log upload's outcome after the server answered (or failed to).
    void helperLogUploadFinished(bool success);

private:
    void send(HttpMethod method, const QString& url, const QVariantMap& parameters, const HeaderMap& headers,
              bool jsonBody, ApiCompletion completion);
    void logRequest(const HttpOutcome& outcome, const QString& url, const QVariantMap& parameters,
                    const ApiCompletion& completion);

    const AppConfig& m_config;
    CommonTool& m_tool;
    const CVUserState& m_user;
    NotificationCenter& m_center;
    AppLog* m_log;
    AppNetworkSession m_session;
    AppNetworkSession m_uploadSession;
    QSslConfiguration m_ssl;
    int m_timeoutMs = DefaultTimeoutMs;
    int m_inFlight = 0; // requests sent and not yet finished
    std::vector<std::function<void()>> m_settledWaiters;
};

// The outcome of a finished reply, for the response rule.
HttpOutcome outcomeOf(class QNetworkReply* reply);
