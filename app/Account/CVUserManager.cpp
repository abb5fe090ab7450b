// The signed-in user; see CVUserManager.h.
#include "CVUserManager.h"

#include "Acceleration/AcceleratorProcessManager.h"
#include "Acceleration/TextCrypto.h"
#include "CredentialStore.h"
#include "Network/CommonTool.h"
#include "Network/JsonValue.h"
#include "Network/NetworkManager.h"
#include "Network/NotificationCenter.h"
#include "ProxyPasswordRequester.h"

#include <QLoggingCategory>

// Keeps one shared account state in step with the preferences, the keyring and the web API. A
// sign-in runs from requestLoginStatus through refreshUserInfo to saveUserInfo, which replaces the
// record in memory and has storeRecord split it between preferences and keyring; guestLogin goes
// to saveUserInfo directly. Extra profile and real-name data arrive later in answers of their own.
// State is changed before a notification is posted, so observers read the new values.
Q_LOGGING_CATEGORY(lcAccount, "corvane.account")

namespace {
const QString UserInfoKey = QStringLiteral("kLoginUserInfo");
// Names both the keyring entry and the JSON field, so a credential taken out of a record can be
// put back under the same key for CVUserInfo::fromJson.
const QString CredentialKey = QStringLiteral("login_credential");
} // namespace

CVUserManager::CVUserManager(CVUserState& state, NetworkManager& network, QSettings& defaults,
                             CredentialStore& credentials, NotificationCenter& center,
                             AcceleratorProcessManager& accelerator, CommonTool& tool, QObject* parent)
    : QObject(parent), m_network(network), m_defaults(defaults), m_credentials(credentials), m_center(center),
      m_accelerator(accelerator), m_tool(tool), m_state(state)
{
}

void CVUserManager::loadCachedUser()
{
    // Reset first, so each early return below leaves the user signed out.
    m_state = CVUserState();
    const QVariant stored = m_defaults.value(UserInfoKey);
    if (!stored.isValid() || stored.toString().isEmpty()) {
        return;
    }
    QJsonObject account = Json::objectFromText(stored.toString().toUtf8());
    // The credential never lies in the preferences file; the keyring holds it.
    const QString credential = m_credentials.read(CredentialKey).value_or(QString());
    // A record without a uid is let through, since it does not count as signed in anyway.
    if (credential.isEmpty() && !Json::stringValue(account.value(QStringLiteral("uid"))).isEmpty()) {
        // Without its credential (no keyring, or one that lost it) the record cannot sign anyone in:
        // the user is signed out now, once, rather than told at every launch that the sign-in expired.
        m_storedSignInLost = true;
        m_defaults.remove(UserInfoKey);
        m_defaults.sync();
        qCWarning(lcAccount) << "the stored sign-in has no credential in the keyring; signed out";
        return;
    }
    account.insert(CredentialKey, credential);
    m_state.userInfo = CVUserInfo::fromJson(account);
    qCInfo(lcAccount).noquote() << "=======缓存读取用户信息成功========";
}

// Splits the record: the credential goes to the keyring, the rest to the preferences. If the
// keyring refuses it, the record is still saved, and the next loadCachedUser finds a uid without a
// credential and signs the user out.
void CVUserManager::storeRecord(const QJsonObject& account)
{
    const QString credential = Json::stringValue(account.value(CredentialKey));
    QJsonObject record = account;
    record.remove(CredentialKey);
    m_defaults.setValue(UserInfoKey, QString::fromUtf8(Json::prettyText(record)));
    m_defaults.sync();
    const bool kept =
        credential.isEmpty() ? m_credentials.remove(CredentialKey) : m_credentials.write(CredentialKey, credential);
    if (!kept) {
        // Without a keyring the credential lasts only for this run; it is never written in clear.
        qCWarning(lcAccount) << "the keyring did not take the login credential; it is kept in memory only";
        emit credentialNotKept();
    }
}

// With keepCredential the credential in memory replaces whatever the account JSON carries; without
// it the JSON's own login_credential counts. It has to be inserted before the two steps below, as
// both read it from the account.
void CVUserManager::saveUserInfo(QJsonObject account, bool keepCredential)
{
    if (keepCredential) {
        account.insert(CredentialKey, m_state.userInfo ? QJsonValue(m_state.userInfo->login_credential) : QJsonValue());
    }
    m_state.userInfo = CVUserInfo::fromJson(account);
    storeRecord(account);
}

void CVUserManager::clearUserInfo()
{
    m_state = CVUserState();
    m_defaults.remove(UserInfoKey);
    m_defaults.sync();
    m_credentials.remove(CredentialKey);
}

void CVUserManager::logout()
{
    // Acceleration is stopped while the account is still in the state; the notification goes out
    // last, when isSignedIn is already false.
    if (m_accelerator.isAccelerating()) {
        m_accelerator.stopAccOnLogout();
    }
    clearUserInfo();
    m_defaults.remove(QStringLiteral("kAccGameInfoDetail"));
    postLoginStateChange();
}

void CVUserManager::postLoginStateChange()
{
    m_center.post(Notification::LoginStateChange);
}

void CVUserManager::requestLoginStatus(const QString& credential, BoolCompletion completion)
{
    m_network.request(HttpMethod::Get,
                      m_network.config().apiUrl(QStringLiteral("/api/common_bll/v2/member/login_status")), {},
                      {{QStringLiteral("Login-Credential"), credential}},
                      [this, credential, completion = std::move(completion)](const ApiResponse& answer) {
                          refreshUserInfo(answer, credential, completion);
                      });
}

// A failed answer leaves the state and the stored record as they were. On success the completion
// does not wait for the two follow-up requests, so expandInfo and realNameInfo may still be empty
// or old when it runs; each posts UserInfoUpdate again once it arrives.
void CVUserManager::refreshUserInfo(const ApiResponse& answer, const QString& credential,
                                    const BoolCompletion& completion)
{
    if (!answer.success) {
        if (completion) {
            completion(false);
        }
        return;
    }
    // At a first sign-in there is no record yet. An empty one is made to hold the credential,
    // which saveUserInfo then reads back from the state; setting it after that call would store
    // the new record without it.
    if (!m_state.userInfo) {
        m_state.userInfo = CVUserInfo::fromJson(QJsonValue());
    }
    m_state.userInfo->login_credential = credential;
    saveUserInfo(Json::dictionaryValue(answer.result.toObject().value(QStringLiteral("member"))), true);
    m_network.request(HttpMethod::Get, m_network.config().apiUrl(QStringLiteral("/api/common_bll/v1/members/expand")),
                      {}, {}, [this](const ApiResponse& expand) { applyExpandInfo(expand); });
    requestRealNameInfo();
    m_center.post(Notification::UserInfoUpdate);
    if (completion) {
        completion(true);
    }
}

void CVUserManager::applyExpandInfo(const ApiResponse& answer)
{
    if (!answer.success) {
        return;
    }
    m_state.expandInfo = CVUserExpandInfo::fromJson(answer.result);
    m_center.post(Notification::UserInfoUpdate);
}

// The completion's value tells whether verification is required, not whether the request worked:
// false means either a failed request or no need to verify. Inside the limited area and not
// certificated gives true.
void CVUserManager::applyRealNameInfo(const ApiResponse& answer, const BoolCompletion& completion)
{
    if (!answer.success) {
        if (completion) {
            completion(false);
        }
        return;
    }
    m_state.realNameInfo = CVUserRealNameInfo::fromJson(answer.result);
    m_center.post(Notification::UserInfoUpdate);
    if (completion) {
        completion(m_state.realNameInfo->verificationRequired());
    }
}

void CVUserManager::requestRealNameInfo(BoolCompletion completion)
{
    m_network.request(HttpMethod::Get, m_network.config().apiUrl(QStringLiteral("/api/common_bll/v1/real_name_info")),
                      {}, {}, [this, completion = std::move(completion)](const ApiResponse& answer) {
                          applyRealNameInfo(answer, completion);
                      });
}

void CVUserManager::signInWithCredential(const QString& credential, BoolCompletion completion)
{
    requestLoginStatus(credential, std::move(completion));
}

void CVUserManager::guestLogin(BoolCompletion completion)
{
    m_network.request(HttpMethod::Post, m_network.config().apiUrl(QStringLiteral("/api/common_bll/v1/guest_login")),
                      {{QStringLiteral("device_id"), m_tool.deviceCode()}}, {},
                      [this, completion = std::move(completion)](const ApiResponse& answer) {
                          const QJsonObject body = answer.result.toObject();
                          // The key must be present, so an answer without a status is not taken
                          // for a sign-in. With status 1 nothing is stored or posted, yet the
                          // completion below still gets true, since it reports only the request's
                          // success.
                          if (answer.success && body.contains(QStringLiteral("status")) &&
                              Json::intValue(body.value(QStringLiteral("status"))) == 0) {
                              saveUserInfo(Json::dictionaryValue(body.value(QStringLiteral("member"))), false);
                              postLoginStateChange();
                          }
                          if (completion) {
                              completion(answer.success);
                          }
                      });
}

void CVUserManager::kickDevice(const DeviceOverLimitModel& model, const DeviceOverLimitDeviceModel& device)
{
    emit loadingRequested(tr("加载中...."));
    QVariantMap parameters{{QStringLiteral("terminal_code"), device.terminal_code},
                           {QStringLiteral("need_login"), QStringLiteral("1")}};
    // The account is named by whichever of the two fields the model holds; empty ones are left out
    // of the request.
    if (!model.member_name.isEmpty()) {
        parameters.insert(QStringLiteral("member_name"), model.member_name);
    }
    if (!model.open_id.isEmpty()) {
        parameters.insert(QStringLiteral("open_id"), model.open_id);
    }
    m_network.request(HttpMethod::Post,
                      m_network.config().apiUrl(QStringLiteral("/api/common_bll/v1/action/kicks_device")), parameters,
                      {}, [this](const ApiResponse& answer) { handleKickAnswer(answer); });
}

void CVUserManager::handleKickAnswer(const ApiResponse& answer)
{
    emit loadingDismissed();
    if (!answer.success) {
        const QString message = answer.error ? answer.error->msg : QString();
        emit toastRequested(message.isEmpty() ? tr("操作失败") : message);
        return;
    }
    const QString credential = Json::stringValue(answer.result.toObject().value(CredentialKey));
    // A returned credential signs this device in. LoginStateChange waits until the refresh has
    // succeeded, while the success message below is shown at once.
    if (!credential.isEmpty()) {
        requestLoginStatus(credential, [this](bool refreshed) {
            if (refreshed) {
                postLoginStateChange();
            }
        });
    }
    emit toastRequested(tr("操作成功"));
}

// Without a sign-in the requester hears proxyPasswordUnavailable; after a request it hears
// continueWithProxyPassword, with false on failure. It is held by reference, so it must live until
// the answer comes.
void CVUserManager::fetchProxyPassword(ProxyPasswordRequester& requester)
{
    if (!isSignedIn()) {
        requester.proxyPasswordUnavailable(tr("获取用户密码失败"));
        return;
    }
    // Copied because the key is derived from the uid the password was requested for, which may no
    // longer be the signed-in one when the answer arrives.
    const QString uid = m_state.userInfo->uid;
    m_network.request(HttpMethod::Get,
                      m_network.config().apiUrl(QStringLiteral("/api/common_bll/v1/members/") +
                                                QString::fromLatin1(QUrl::toPercentEncoding(uid)) +
                                                QStringLiteral("/pwd")),
                      {{QStringLiteral("method"), QStringLiteral("AES-ECB")}},
                      {{QStringLiteral("Login-Credential"), m_state.userInfo->login_credential}},
                      [this, uid, &requester](const ApiResponse& answer) {
                          decryptProxyPassword(answer, uid, [&requester](bool success, const QString& password) {
                              requester.continueWithProxyPassword(success, password);
                          });
                      });
}

void CVUserManager::decryptProxyPassword(const ApiResponse& answer, const QString& uid,
                                         const std::function<void(bool, const QString&)>& completion)
{
    const QString cipher = Json::stringValue(answer.result.toObject().value(QStringLiteral("crypto_pwd")));
    if (!answer.success || cipher.isEmpty()) {
        completion(false, QString());
        return;
    }
    // The first 16 of the digest's 32 hex characters are 16 ASCII bytes, exactly an AES-128 key,
    // so no zero filling takes place.
    const QString key = TextCrypto::md5Hex(uid).left(16);
    QString plain = TextCrypto::aes128DecryptWithKey(cipher, key).value_or(QString());
    plain.remove(QChar(u'\0'));
    // Checked after the NULs are gone, so a text of nothing but NULs fails too. A failure leaves
    // an earlier userPwd in place.
    if (plain.isEmpty()) {
        completion(false, QString());
        return;
    }
    m_state.userPwd = plain;
    completion(true, plain);
}
