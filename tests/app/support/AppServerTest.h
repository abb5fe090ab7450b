// The base of the app tests that talk to the test server: one server for the test program, and a
// fresh app environment and context for every test function.
#pragma once

#include "AppTestEnv.h"

#include <QObject>
#include <QTest>

class AppServerTest : public QObject {
    Q_OBJECT
protected:
    TestApiServer m_server;
    std::unique_ptr<AppTestEnv> m_env;
    std::unique_ptr<AppContext> m_ctx;

    // Hooks around the fresh context of each test function.
    virtual void afterInit() {}
    virtual void beforeCleanup() {}

    // Makes a user record in memory, as a completed sign-in leaves it.
    void signInLocally(const QString& uid = QStringLiteral("1001"),
                       const QString& credential = QStringLiteral("cred-alice"))
    {
        CVUserInfo user;
        user.uid = uid;
        user.member_name = QStringLiteral("alice");
        user.login_credential = credential;
        m_ctx->userState.userInfo = user;
    }

    // Waits till every request the app has sent so far (and those their answers sent) is answered
    // or failed; false when they never settle.
    bool networkSettled()
    {
        bool settled = false;
        m_ctx->network.whenSettled([&settled]() { settled = true; });
        return waitUntil([&settled]() { return settled; });
    }

    // How many click and view events of that name the test server received, once every report in
    // flight has been answered (-1 when they never settle).
    int reportedEvents(const QString& clickName)
    {
        bool settled = false;
        m_ctx->reports.whenSettled([&settled]() { settled = true; });
        if (!waitUntil([&settled]() { return settled; })) {
            return -1;
        }
        int count = 0;
        for (const QJsonValue& request : m_server.requestsTo(QStringLiteral("/api/client/submit_action_event"))) {
            count += request[QStringLiteral("json")][QStringLiteral("click_name")].toString() == clickName ? 1 : 0;
        }
        return count;
    }

private slots:
    void initTestCase() { QVERIFY(m_server.ok()); }
    void init()
    {
        m_server.clear();
        m_env = std::make_unique<AppTestEnv>(m_server);
        m_ctx = m_env->makeContext();
        afterInit();
    }
    void cleanup()
    {
        beforeCleanup();
        m_ctx.reset();
        m_env.reset();
    }
};
