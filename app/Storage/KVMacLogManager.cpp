// The app log store and its upload; see KVMacLogManager.h.
#include "KVMacLogManager.h"

#include "Acceleration/KVTools.h"
#include "Acceleration/TextCrypto.h"
#include "Account/CVUserState.h"
#include "Network/CommonTool.h"
#include "Network/JsonValue.h"
#include "Network/LogRedactor.h"
#include "Network/TlsTrust.h"

#include <QDateTime>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QSqlQuery>

// Writes log lines to the store in encrypted form, reads them back by kind and posts them as a
// multipart form. addLog redacts the text, builds the clear line, encrypts it and inserts a row;
// uploadStoredLogs joins the rows of a kind and hands them to upload, which deletes that kind's
// rows after a successful answer. The configuration, store, user state and tool are held by
// reference and must outlive the manager.
KVMacLogManager::KVMacLogManager(const AppConfig& config, AppDatabase& store, const CVUserState& user, CommonTool& tool,
                                 QObject* parent)
    : QObject(parent), m_config(config), m_store(store), m_user(user), m_tool(tool)
{
}

QByteArray KVMacLogManager::clearLine(const QString& timeText, KVMacLogType type, const QString& content)
{
    return (QStringLiteral("[") + timeText + QStringLiteral("]-[") + logTypeText(type) + QStringLiteral("]:") + content)
        .toUtf8();
}

QString KVMacLogManager::encryptLine(const QByteArray& clear) const
{
    const std::optional<QByteArray> cipher = TextCrypto::aes128CbcEncrypt(clear, m_config.logKey, m_config.logIv);
    // Hex holds no line breaks, so uploadStoredLogs can join rows with them. If encryption fails,
    // this notice is stored in place of the line, which does not reach the row in clear.
    return cipher ? QString::fromLatin1(cipher->toHex()) : tr("加密失败");
}

void KVMacLogManager::addLog(KVMacLogType type, const QString& content)
{
    if (type == KVMacLogType::normal && !m_recordingLog) {
        return;
    }
    // Read once, so that the time inside the encrypted line and the logTime column agree.
    const QString timeText = KVTools::logTimeText(QDateTime::currentDateTime());
    // The last guard before a line is stored for upload: no credential, password or token in it.
    const QString stored = encryptLine(clearLine(timeText, type, LogRedactor::redactText(content)));
    // The block captures locals by reference, which holds only while saveSync runs it before
    // returning.
    m_store.saveSync([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.prepare(QStringLiteral("INSERT INTO KVMacLog (logType, logContent, logTime) VALUES (?,?,?)"));
        query.addBindValue(logTypeText(type));
        query.addBindValue(stored);
        query.addBindValue(timeText);
        return query.exec();
    });
}

std::optional<QList<KVMacLogModel>> KVMacLogManager::fetchLogs(KVMacLogType type)
{
    QSqlQuery query(m_store.database());
    query.prepare(QStringLiteral("SELECT logType, logContent, logTime FROM KVMacLog WHERE logType = ?"));
    query.addBindValue(logTypeText(type));
    if (!query.exec()) {
        return std::nullopt;
    }
    QList<KVMacLogModel> rows;
    while (query.next()) {
        rows.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    }
    // No rows and a failed query give the same answer, so uploadStoredLogs needs one test before
    // it sends.
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rows;
}

bool KVMacLogManager::deleteLogs(KVMacLogType type, QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("DELETE FROM KVMacLog WHERE logType = ?"));
    query.addBindValue(logTypeText(type));
    return query.exec();
}

void KVMacLogManager::upload(KVMacLogType type, const QByteArray& data, UploadCompletion completion)
{
    const QString member = m_user.userInfo ? m_user.userInfo->member_name : QString();
    const QString uid = m_user.userInfo ? m_user.userInfo->uid : QString();
    // Without user info the first two fields are empty, so the name starts with two underscores.
    const QString fileName = member + QLatin1Char('_') + uid + QLatin1Char('_') +
                             KVTools::logTimeText(QDateTime::currentDateTime()) + QLatin1Char('_') + logTypeText(type) +
                             QStringLiteral(".log");

    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart kind;
    kind.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"log_type\""));
    kind.setBody(type == KVMacLogType::vpn ? "basic" : "application");
    multipart->append(kind);
    if (!data.isEmpty()) {
        // A double quote in the member name would end the filename early in the header: a"b is
        // sent as a%22b.
        QString quoted = fileName;
        quoted.replace(QLatin1Char('"'), QStringLiteral("%22"));
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/plain"));
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(quoted));
        file.setBody(data);
        multipart->append(file);
    }

    QNetworkRequest request{QUrl(m_config.apiUrl(QStringLiteral("/api/common_bll/v1/external/all_log/action/upload")))};
    request.setSslConfiguration(appSslConfiguration(m_config));
    request.setRawHeader("User-Agent", m_tool.userAgent().toUtf8());
    if (m_user.isSignedIn()) {
        request.setRawHeader("Login-Credential", m_user.userInfo->login_credential.toUtf8());
    }
    QNetworkReply* reply = m_session.post(request, multipart);
    // The form has to live as long as the request reads from it; as a child of the reply it is
    // freed together with it.
    multipart->setParent(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply, type, completion = std::move(completion)]() {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A status in the 200 range is not enough: the body must parse as JSON too, so a 200 with
        // an HTML page counts as failed. Without an answer there is no status, and isValid gives
        // false.
        const bool ok = status.isValid() && status.toInt() >= 200 && status.toInt() < 300 &&
                        Json::parseFragment(reply->readAll()).has_value();
        if (!ok) {
            if (completion) {
                completion(false, tr("上传失败"));
            }
            return;
        }
        if (completion) {
            completion(true, tr("上传成功"));
        }
        // Reached after success only; a failed upload has returned above and leaves its rows for
        // another try.
        m_store.saveSync([type](QSqlDatabase& db) { return deleteLogs(type, db); });
    });
}

// True means that an upload was started, not that it succeeded; that comes through the completion.
bool KVMacLogManager::uploadStoredLogs(KVMacLogType type, UploadCompletion completion)
{
    const std::optional<QList<KVMacLogModel>> rows = fetchLogs(type);
    if (!rows) {
        return false;
    }
    QStringList lines;
    for (const KVMacLogModel& row : *rows) {
        lines.append(row.logContent);
    }
    upload(type, lines.join(QLatin1Char('\n')).toUtf8(), std::move(completion));
    return true;
}
