// The base of the app tests that drive the acceleration control: the test web API server and the
// scripted helper stand-in, one of each for the test program, and for every test function a fresh
// context pointed at both, the helper counted as installed, a signed-in user and no start delay.
#pragma once

#include "AppServerTest.h"
#include "HelperStandIn.h"

#include <unistd.h>

class HelperServerTest : public AppServerTest {
protected:
    HelperStandIn m_helper;

    void afterInit() override
    {
        if (::geteuid() != 0) {
            QSKIP("the helper's files must belong to root: run as root");
        }
        QVERIFY(m_helper.ok());
        m_helper.clear();
        QVERIFY(m_helper.markInstalled());
        m_ctx.reset();
        m_helper.configure(m_env->config);
        m_ctx = m_env->makeContext();
        // The check's and the calls' waits for the stand-in's answers: a stand-in starved by a busy
        // machine must not pass for a silent helper (a test of silence sets a short one).
        m_ctx->helper.setCheckTimeoutMs(kTestWaitMs);
        m_ctx->helper.setCallTimeoutMs(kTestWaitMs);
        m_ctx->gameAcc.setStartDelayMs(0);
        m_ctx->appAcc.setStartDelayMs(0);
        m_server.setState("real_name", QJsonObject{{"in_ip_limit_area", false}, {"certificated", true}});
        signInLocally();
        afterHelperInit();
    }
    virtual void afterHelperInit() {}

    // The "error_detail" of the first attempt report the server received (waiting for it).
    QJsonObject firstAttemptErrorDetail()
    {
        const QString path = QStringLiteral("/api/client/submit_try_acct");
        if (!waitUntil([&] { return !m_server.requestsTo(path).isEmpty(); })) {
            return {};
        }
        return m_server.requestsTo(path).first().toObject().value("json").toObject().value("error_detail").toObject();
    }
};
