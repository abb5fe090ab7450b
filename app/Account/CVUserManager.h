// The signed-in user: the account record kept across launches (the record in the preferences, its
// login credential in the keyring), its refresh from the login-status API, sign-out, signing
// another device out, the proxy password, and the account notifications.
#pragma once

#include "CVUserState.h"
#include "DeviceOverLimitModel.h"
#include "Network/ApiTypes.h"

#include <QJsonObject>
#include <QObject>
#include <QSettings>
#include <functional>

class AcceleratorProcessManager;
class CommonTool;
class CredentialStore;
class NetworkManager;
class NotificationCenter;
class ProxyPasswordRequester;

class CVUserManager : public QObject {
    Q_OBJECT
public:
    using BoolCompletion = std::function<void(bool)>;

    CVUserManager(CVUserState& state, NetworkManager& network, QSettings& defaults, CredentialStore& credentials,
                  NotificationCenter& center, AcceleratorProcessManager& accelerator, CommonTool& tool,
                  QObject* parent = nullptr);

    const CVUserState& state() const { return m_state; }
    bool isSignedIn() const { return m_state.isSignedIn(); }

    void loadCachedUser();
    // The stored sign-in could not be used at launch (its credential was not in the keyring).
    bool storedSignInLost() const { return m_storedSignInLost; }
    void saveUserInfo(QJsonObject account, bool keepCredential);
    void clearUserInfo();
    void logout();
    void postLoginStateChange();

    // GET login_status with the credential, then the account refresh with it.
    void requestLoginStatus(const QString& credential, BoolCompletion completion);
    void refreshUserInfo(const ApiResponse& answer, const QString& credential, const BoolCompletion& completion);
    void applyExpandInfo(const ApiResponse& answer);
    void applyRealNameInfo(const ApiResponse& answer, const BoolCompletion& completion = {});
    void requestRealNameInfo(BoolCompletion completion = {});

    // The sign-in page's "loginComplete"/"registerComplete": refresh with the page's credential.
    void signInWithCredential(const QString& credential, BoolCompletion completion);
    // The sign-in page's "loginWithoutAccount": true for any accepted answer.
    void guestLogin(BoolCompletion completion);

    void kickDevice(const DeviceOverLimitModel& model, const DeviceOverLimitDeviceModel& device);
    void handleKickAnswer(const ApiResponse& answer);

    void fetchProxyPassword(ProxyPasswordRequester& requester);
    void decryptProxyPassword(const ApiResponse& answer, const QString& uid,
                              const std::function<void(bool, const QString&)>& completion);

signals:
    // What the account asks the interface to show; the widgets layer connects these.
    void loadingRequested(const QString& text);
    void loadingDismissed();
    void toastRequested(const QString& text);
    // The keyring did not take the login credential: the sign-in lasts for this run only.
    void credentialNotKept();

private:
    void storeRecord(const QJsonObject& account);

    NetworkManager& m_network;
    QSettings& m_defaults;
    CredentialStore& m_credentials;
    NotificationCenter& m_center;
    AcceleratorProcessManager& m_accelerator;
    CommonTool& m_tool;
    CVUserState& m_state;
    bool m_storedSignInLost = false;
};
