// The account against the test server: sign-in records (preferences and keyring), refresh, kick,
// sign-out, the real-name rule, the proxy password and the guest sign-in.
#include "Acceleration/TextCrypto.h"
#include "Account/KeychainCredentialStore.h"
#include "Account/ProxyPasswordRequester.h"
#include "AppServerTest.h"
#include "AppTestMain.h"
#include "Network/JsonValue.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Runs the account manager of an application context against a test HTTP server and checks what
// each step leaves in three places: the in-memory user state, the preferences and keyring, and the
// requests the server recorded. Most answers arrive through the event loop, so a test starts a
// call, waits on an optional or a signal spy, and only then reads results. Replacing m_ctx with a
// new context from m_env plays a restart, which only stored data survives. A spy has to exist
// before the call it watches. The struct here records both outcomes of a password request, so a
// test can tell which one came.
struct RecordingRequester : ProxyPasswordRequester {
    QStringList unavailable;
    std::optional<std::pair<bool, QString>> result;
    void proxyPasswordUnavailable(const QString& message) override { unavailable.append(message); }
    void continueWithProxyPassword(bool success, const QString& password) override { result = {success, password}; }
};

// Takes the first argument of each recorded emission, in order, so a whole run of notifications
// can be compared as one list. Comparing the list, not just looking for a name, also fails on an
// extra or repeated notification. The spied signal needs at least one argument.
QStringList namesOf(const QSignalSpy& spy)
{
    QStringList names;
    for (const auto& args : spy) {
        names.append(args.at(0).toString());
    }
    return names;
}

} // namespace

// Each private slot is a test. A slot whose name ends in _data fills the table for its namesake,
// which then runs once per row and fetches the columns by name.
class TestCVUserManager : public AppServerTest {
    Q_OBJECT
private:
    // Turns the asynchronous sign-in into a blocking call. The result is true only if the callback
    // ran within the wait and reported success; the order around && matters, as an empty optional
    // must not be dereferenced.
    bool signIn(const QString& credential)
    {
        std::optional<bool> done;
        m_ctx->users.signInWithCredential(credential, [&done](bool ok) { done = ok; });
        return waitUntil([&done]() { return done.has_value(); }) && *done;
    }

private slots:

    void signInStoresTheRecordAndKeepsTheCredentialInTheKeyring()
    {
        // Created before the sign-in, so that the count of three below includes the notification
        // for the member record itself, besides those for expand info and real-name state.
        QSignalSpy posted(&m_ctx->center, &NotificationCenter::posted);
        QVERIFY(signIn(QStringLiteral("cred-alice")));
        QVERIFY(m_ctx->users.isSignedIn());
        QCOMPARE(m_ctx->userState.userInfo->uid, "1001");
        QCOMPARE(m_ctx->userState.userInfo->login_credential, "cred-alice");
        QVERIFY(m_ctx->userState.userInfo->third_bind_info.wx.is_bind);

        // The login-status request carried the page's credential.
        const QJsonArray status = m_server.requestsTo("/api/common_bll/v2/member/login_status");
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.at(0)["headers"]["Login-Credential"].toString(), "cred-alice");

        // Expand info and real-name state follow, each with its own update notification.
        QVERIFY(waitUntil([this]() { return m_ctx->userState.expandInfo && m_ctx->userState.realNameInfo; }));
        QCOMPARE(namesOf(posted).count(Notification::UserInfoUpdate), 3);
        QCOMPARE(m_ctx->userState.expandInfo->nickname, "Alice");
        QCOMPARE(
            m_server.requestsTo("/api/common_bll/v1/members/expand").at(0)["headers"]["Login-Credential"].toString(),
            "cred-alice");

        // The preferences hold the member object without the credential; the keyring holds it.
        m_ctx->defaults.sync();
        // The preference value is JSON text in a string, not a nested settings group, so it has to
        // be parsed before its fields can be checked.
        const QJsonObject stored = Json::objectFromText(m_ctx->defaults.value("kLoginUserInfo").toString().toUtf8());
        QCOMPARE(stored.value("uid").toString(), "1001");
        QCOMPARE(stored.value("email").toString(), "alice@example.org");
        QVERIFY(!stored.contains("login_credential"));
        // Searches the raw text as well: the key check above would miss a credential stored under
        // another name or inside a nested object.
        QVERIFY(!m_ctx->defaults.value("kLoginUserInfo").toString().contains("cred-alice"));
        // A second store on the same service name reads the keyring itself, not the manager's copy
        // in memory.
        KeychainCredentialStore keyring(m_env->keychainService);
        QCOMPARE(keyring.read("login_credential").value_or(QString()), "cred-alice");

        // A new launch reads both back and counts as signed in.
        m_ctx.reset();
        // The old context is destroyed before the new one is made, so the member can only come
        // from the preferences and the credential only from the keyring.
        m_ctx = m_env->makeContext();
        QVERIFY(m_ctx->users.isSignedIn());
        QCOMPARE(m_ctx->userState.userInfo->login_credential, "cred-alice");
        QCOMPARE(m_ctx->userState.userInfo->member_name, "alice");
    }

    void storedRecordWithoutUidCountsAsSignedOut()
    {
        // Written straight into the preferences, in the same JSON text form a sign-in leaves, to
        // get a record that has a name but no uid.
        m_ctx->defaults.setValue("kLoginUserInfo", R"({"member_name": "x"})");
        m_ctx->defaults.sync();
        m_ctx.reset();
        m_ctx = m_env->makeContext();
        // The record is loaded all the same, so a non-null userInfo does not mean signed in. Code
        // that needs to know has to ask isSignedIn().
        QVERIFY(m_ctx->userState.userInfo);
        QVERIFY(!m_ctx->users.isSignedIn());
    }

    void failedRefreshKeepsTheRecord()
    {
        QVERIFY(signIn(QStringLiteral("cred-alice")));
        // Lets the two requests that follow a sign-in finish first. A late UserInfoUpdate from
        // them would otherwise land in the spy made next and break the comparison of the exact
        // list.
        QVERIFY(waitUntil([this]() { return m_ctx->userState.expandInfo && m_ctx->userState.realNameInfo; }));
        QSignalSpy posted(&m_ctx->center, &NotificationCenter::posted);
        m_server.answer("/api/common_bll/v2/member/login_status", 401,
                        QJsonObject{{"reason", "expired"}, {"error_msg", "登录已过期"}}, 1);
        std::optional<bool> done;
        m_ctx->users.requestLoginStatus(m_ctx->userState.userInfo->login_credential, [&done](bool ok) { done = ok; });
        QVERIFY(waitUntil([&done]() { return done.has_value(); }));
        QVERIFY(!*done);
        // The service refused with 401: the over-time notification goes to the main window, but
        // the record stays until it signs the user out.
        QCOMPARE(namesOf(posted), QStringList{Notification::LoginStatuOverTime});
        QVERIFY(m_ctx->users.isSignedIn());
        QCOMPARE(m_ctx->userState.userInfo->login_credential, "cred-alice");
    }

    void kickSignsThisMachineInWithTheReturnedCredential_data()
    {
        QTest::addColumn<QJsonValue>("answer"); // undefined: the server's default (credential "cred-kicked")
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("credential returned") << QJsonValue(QJsonValue::Undefined) << 200 << "操作成功" << true;
        // An accepted kick without a credential still shows the success toast, but there is
        // nothing to sign in with, so toast and sign-in are separate columns.
        QTest::newRow("empty credential")
            << QJsonValue(QJsonObject{{"ret", 0}, {"login_credential", ""}}) << 200 << "操作成功" << false;
        // Refusals come with HTTP 200 and a negative ret, so the outcome has to be taken from the
        // body. The server's msg becomes the toast; the next row, without msg, expects the fixed
        // text.
        QTest::newRow("refused with message")
            << QJsonValue(QJsonObject{{"ret", -5}, {"msg", "次数已用完"}}) << 200 << "次数已用完" << false;
        QTest::newRow("refused without message") << QJsonValue(QJsonObject{{"ret", -5}}) << 200 << "操作失败" << false;
    }

    void kickSignsThisMachineInWithTheReturnedCredential()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(int, status);
        QFETCH(QString, toast);
        QFETCH(bool, signedIn);
        // Undefined differs from JSON null, so it can mark a row without an answer of its own and
        // never be mistaken for something a server could send.
        if (!answer.isUndefined()) {
            m_server.answer("/api/common_bll/v1/action/kicks_device", status, answer, 1);
        }
        QSignalSpy toasts(&m_ctx->users, &CVUserManager::toastRequested);
        QSignalSpy loading(&m_ctx->users, &CVUserManager::loadingRequested);
        QSignalSpy dismissed(&m_ctx->users, &CVUserManager::loadingDismissed);
        QSignalSpy posted(&m_ctx->center, &NotificationCenter::posted);
        const DeviceOverLimitModel model = DeviceOverLimitModel::fromJson(QJsonObject{
            {"member_name", "bob"},
            {"open_id", ""},
            {"data",
             QJsonArray{QJsonObject{{"system_type", "Windows"}, {"terminal_code", "T-1"}, {"login_time", 5}}}}});
        m_ctx->users.kickDevice(model, model.data.at(0));
        // No event loop has run since kickDevice, so the loading signal must come from inside the
        // call, before any answer.
        QCOMPARE(loading.count(), 1);
        QCOMPARE(loading.at(0).at(0).toString(), "加载中....");
        // wait() counts only emissions during the wait, so the toast has to come with the answer
        // and not from within kickDevice.
        QVERIFY(toasts.wait(kTestWaitMs));
        QCOMPARE(toasts.at(0).at(0).toString(), toast);
        QCOMPARE(dismissed.count(), 1);
        const QJsonObject form = m_server.requestsTo("/api/common_bll/v1/action/kicks_device").at(0)["form"].toObject();
        // The whole form is compared, so an additional field fails too: the model's empty open_id
        // is not sent, and need_login is the text 1, not a number.
        QCOMPARE(form, (QJsonObject{{"member_name", "bob"}, {"terminal_code", "T-1"}, {"need_login", "1"}}));
        if (signedIn) {
            // Signing in with the returned credential takes another request after the toast, so
            // the new member is not there yet when the toast appears.
            QVERIFY(waitUntil([&posted]() { return namesOf(posted).contains(Notification::LoginStateChange); }));
            QCOMPARE(m_ctx->userState.userInfo->uid, "1002");
            QCOMPARE(m_ctx->userState.userInfo->login_credential, "cred-kicked");
        } else {
            // Nothing signals that a sign-in did not happen. The fixed wait gives a wrongly
            // started login-status request time to reach the server before the count is checked.
            QTest::qWait(300);
            QVERIFY(!m_ctx->users.isSignedIn());
            QCOMPARE(m_server.requestsTo("/api/common_bll/v2/member/login_status").size(), 0);
        }
    }

    void logoutStopsAccelerationBeforeClearing()
    {
        QVERIFY(signIn(QStringLiteral("cred-alice")));
        QVERIFY(waitUntil([this]() { return m_ctx->userState.expandInfo && m_ctx->userState.realNameInfo; }));
        // A cached entry outside the member record, so the test can see that signing out removes
        // it as well.
        m_ctx->defaults.setValue("kAccGameInfoDetail", "cached");
        // An application acceleration the helper reports as connected.
        m_ctx->accelerator.setAccingGameId(kAppAccGameId);
        m_ctx->accelerator.handleStatusMessage({{"status", 1}, {"eventName", "CONNECTED"}});
        QVERIFY(m_ctx->accelerator.isAccelerating());
        int stops = 0;
        bool recordPresentAtStop = false;
        // The order can only be seen from inside the signal: after logout() returns the record is
        // gone either way. The handler therefore notes isSignedIn() at the moment of the stop, and
        // the counter shows that there was exactly one.
        connect(&m_ctx->accelerator, &AcceleratorProcessManager::stoppedOnLogout, this,
                [this, &recordPresentAtStop, &stops]() {
                    ++stops;
                    recordPresentAtStop = m_ctx->users.isSignedIn();
                });
        QSignalSpy posted(&m_ctx->center, &NotificationCenter::posted);
        m_ctx->users.logout();
        // Nothing is awaited after logout(): the stop, the clearing of state, preferences and
        // keyring, and the notification must all be done when it returns.
        QVERIFY(recordPresentAtStop);
        QCOMPARE(stops, 1);
        QVERIFY(m_ctx->accelerator.isStopAcc());
        QVERIFY(!m_ctx->userState.userInfo && !m_ctx->userState.expandInfo && !m_ctx->userState.realNameInfo);
        QVERIFY(!m_ctx->defaults.contains("kLoginUserInfo"));
        QVERIFY(!m_ctx->defaults.contains("kAccGameInfoDetail"));
        QVERIFY(!KeychainCredentialStore(m_env->keychainService).read("login_credential"));
        QCOMPARE(namesOf(posted), QStringList{Notification::LoginStateChange});
    }

    // Completion is required for a member in a limited area who is not verified: true and false
    // give true, while two equal flags give false. An answer with ret -1 also gives false, so a
    // failed request does not demand a real name.
    void realNameCompletion_data()
    {
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<bool>("required");
        QTest::newRow("limited, not verified")
            << QJsonValue(QJsonObject{{"in_ip_limit_area", true}, {"certificated", false}}) << true;
        QTest::newRow("both false") << QJsonValue(QJsonObject{{"in_ip_limit_area", false}, {"certificated", false}})
                                    << false;
        QTest::newRow("both true") << QJsonValue(QJsonObject{{"in_ip_limit_area", true}, {"certificated", true}})
                                   << false;
        QTest::newRow("failed answer") << QJsonValue(QJsonObject{{"ret", -1}}) << false;
    }

    void realNameCompletion()
    {
        QFETCH(QJsonValue, answer);
        QFETCH(bool, required);
        m_server.answer("/api/common_bll/v1/real_name_info", 200, answer, 1);
        std::optional<bool> got;
        m_ctx->users.requestRealNameInfo([&got](bool value) { got = value; });
        QVERIFY(waitUntil([&got]() { return got.has_value(); }));
        QCOMPARE(*got, required);
    }

    void proxyPassword_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("password"); // what the server encrypts
        QTest::addColumn<bool>("success");
        QTest::newRow("decrypted") << true << "relay-pass-1" << true;
        // The text decrypts to three characters and is not empty, yet holds nothing usable. It has
        // to be reported as a failure with an empty password, not passed on as three NULs.
        QTest::newRow("only NUL characters") << true << QString(3, QChar(u'\0')) << false;
        QTest::newRow("signed out") << false << "relay-pass-1" << false;
    }

    void proxyPassword()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, password);
        QFETCH(bool, success);
        // The server is given the plain text and encrypts it itself, so getting the same text back
        // shows that the manager decrypted the answer.
        m_server.setState("proxy_password", password);
        if (signedIn) {
            QVERIFY(signIn(QStringLiteral("cred-alice")));
        }
        // Passed by reference and used when the answer arrives, so it has to live until the wait
        // below is over.
        RecordingRequester screen;
        m_ctx->users.fetchProxyPassword(screen);
        // Signed out, the refusal is there as soon as the call returns, and it comes through
        // proxyPasswordUnavailable. A password that cannot be used comes through
        // continueWithProxyPassword with false instead.
        if (!signedIn) {
            QCOMPARE(screen.unavailable, QStringList{"获取用户密码失败"});
            QVERIFY(!screen.result);
            return;
        }
        QVERIFY(waitUntil([&screen]() { return screen.result.has_value(); }));
        QCOMPARE(screen.result->first, success);
        QCOMPARE(screen.result->second, success ? password : QString());
        // The path contains the uid of the signed-in member, 1001, which is why the request needs
        // a sign-in first.
        const QJsonObject sent = m_server.requestsTo("/api/common_bll/v1/members/1001/pwd").at(0).toObject();
        QCOMPARE(sent["query"]["method"].toString(), "AES-ECB");
        QCOMPARE(sent["headers"]["Login-Credential"].toString(), "cred-alice");
    }

    void guestLoginSavesTheMemberWithItsOwnCredential()
    {
        QSignalSpy posted(&m_ctx->center, &NotificationCenter::posted);
        std::optional<bool> accepted;
        m_ctx->users.guestLogin([&accepted](bool ok) { accepted = ok; });
        QVERIFY(waitUntil([&accepted]() { return accepted.has_value(); }));
        QVERIFY(*accepted);
        QCOMPARE(m_ctx->userState.userInfo->uid, "g1");
        QCOMPARE(m_ctx->userState.userInfo->login_credential, "cred-guest");
        // The state change has already been posted when the callback runs, and it is the only
        // notification up to then.
        QCOMPARE(namesOf(posted), QStringList{Notification::LoginStateChange});
        const QJsonObject form = m_server.requestsTo("/api/common_bll/v1/guest_login").at(0)["form"].toObject();
        QCOMPARE(form.value("device_id").toString(), m_ctx->tool.deviceCode());
        // The device code is kept in the keyring and stays the same in the next launch.
        const QString code = m_ctx->tool.deviceCode();
        // The code was copied into a local first, because the tool that supplied it goes away with
        // the context.
        m_ctx.reset();
        m_ctx = m_env->makeContext();
        QCOMPARE(m_ctx->tool.deviceCode(), code);
    }

    void modelsNeverFail()
    {
        // A number where an object belongs gives a model with default fields, nested ones
        // included, so callers need no error path for malformed answers.
        const CVUserInfo empty = CVUserInfo::fromJson(QJsonValue(42));
        QVERIFY(empty.uid.isEmpty() && !empty.third_bind_info.apple.is_bind);
        // A count sent as text is converted, "3" to 3, and a null element stays in the list as an
        // empty device, so the size is 1 and not 0.
        const DeviceOverLimitModel devices =
            DeviceOverLimitModel::fromJson(QJsonObject{{"kicks_count", "3"}, {"data", QJsonArray{QJsonValue()}}});
        QCOMPARE(devices.kicks_count, 3);
        QCOMPARE(devices.data.size(), 1);
        QVERIFY(devices.data.at(0).system_type.isEmpty());
        // A numeric uid becomes text, since the rest of the code compares and stores uid as a
        // string.
        const CVUserInfo numeric = CVUserInfo::fromJson(QJsonObject{{"uid", 1001}});
        QCOMPARE(numeric.uid, "1001");
    }
};

CORVANE_TEST_GUILESS_MAIN(TestCVUserManager)
#include "TestCVUserManager.moc"
