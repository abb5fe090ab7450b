// The app's one client of the service's web API: common headers, one shared session with a
// 20-second time-out and no cache, the response rule with its two sign-in notifications, one
// (redacted) log line per exchange, and the upload of helper log text.
#pragma once

#include "ApiTypes.h"
#include "AppConfig.h"

#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QVariantMap>

class AppLog;
class CommonTool;
class NotificationCenter;
struct CVUserState;
struct HttpOutcome;

using HeaderMap = QMap<QString, QString>;

class NetworkManager : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 20000;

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
    // The session for uploads that do not go through the request operations (default settings).
    QNetworkAccessManager& uploadSession() { return m_uploadSession; }
    void setRequestTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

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
    QNetworkAccessManager m_session;
    QNetworkAccessManager m_uploadSession;
    QSslConfiguration m_ssl;
    int m_timeoutMs = DefaultTimeoutMs;
};

// The outcome of a finished reply, for the response rule.
HttpOutcome outcomeOf(class QNetworkReply* reply);
