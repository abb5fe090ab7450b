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
