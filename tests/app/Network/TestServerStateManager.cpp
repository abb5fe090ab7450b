// Launch-time network work against the test server: the encrypted client configuration and its
// cache, the server clock offset with its one retry, and the sign-in re-checks.
#include "Acceleration/TextCrypto.h"
#include "AppServerTest.h"
#include "AppTestMain.h"

#include <QTest>

// Exercises the context's serverState object: loading the configuration, measuring the clock
// offset and checking the sign-in again. Each call only starts a request, so the tests wait for a
// changed value or for the server's request count before they compare. The configuration test also
// replaces the context within one environment, which keeps the stored cache and the server's
// record across the simulated launch.
class TestServerStateManager : public AppServerTest {
    Q_OBJECT
private:
private slots:

    void configurationIsDecryptedAndCached()
    {
        QVERIFY(!m_ctx->serverState.currentConfig());
        m_ctx->serverState.loadClientConfig();
        QVERIFY(waitUntil([this]() { return m_ctx->serverState.currentConfig().has_value(); }));
        // The decrypted value stays a text that happens to hold a JSON array; it is not parsed
        // into a list.
        QCOMPARE(m_ctx->serverState.currentConfig()->TLS_SNI, R"(["a.example","b.example"])");
        const QJsonObject query = m_server.requestsTo("/api/common_bll/v1/client/config").at(0)["query"].toObject();
        QCOMPARE(query, (QJsonObject{{"client_type", "MAC"},
                                     {"client_version", m_ctx->config.appVersion},
                                     {"crypto_method", "AES-ECB"}}));
        // The next launch starts from the cache while its own request fails.
        m_ctx.reset();
        // The old context is released first, then a new one is built on the same environment. The
        // server keeps counting, which is why two requests are expected below.
        m_ctx = m_env->makeContext();
        m_server.answer("/api/common_bll/v1/client/config", 500, QJsonObject());
        m_ctx->serverState.loadClientConfig();
        // Compared without waiting: the cached configuration must be in place when
        // loadClientConfig returns.
        QCOMPARE(m_ctx->serverState.currentConfig()->TLS_SNI, R"(["a.example","b.example"])");
        QVERIFY(waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v1/client/config").size() == 2; }));
        // Gives the client time to handle the failed answer, which must not clear the cached
        // value.
        QTest::qWait(200);
        QCOMPARE(m_ctx->serverState.currentConfig()->TLS_SNI, R"(["a.example","b.example"])");
    }

    void undecryptableValueBecomesEmpty()
    {
        m_server.answer("/api/common_bll/v1/client/config", 200,
                        QJsonObject{{"ret", 0}, {"TLS_SNI", "zz-not-hex"}, {"Other", "00112233"}}, 1);
        m_ctx->serverState.loadClientConfig();
        // One bad value does not reject the whole answer: a configuration is still set, with that
        // field empty.
        QVERIFY(waitUntil([this]() { return m_ctx->serverState.currentConfig().has_value(); }));
        QCOMPARE(m_ctx->serverState.currentConfig()->TLS_SNI, QString());
        const QVariantMap cached = m_ctx->defaults.value("kGlobalConfigCacheInfo").toMap();
        QCOMPARE(cached.value("TLS_SNI").toString(), QString());
        // The cache keeps the plain ret entry next to the decrypted values.
        QVERIFY(cached.contains("ret"));
    }

    void serverTimeOffset()
    {
        // With the clock fixed at 1010 and the server at 1000.5, the offset is server minus local:
        // 1000.5 - 1010 = -9.5. It is negative when the local clock runs ahead.
        m_ctx->serverState.setClock([]() { return 1010.0; });
        m_server.answer("/api/common_bll/v1/external/ntp_time", 200, QJsonObject{{"ret", 0}, {"timestamp", 1000.5}}, 1);
        m_ctx->serverState.requestServerTime(1);
        QVERIFY(waitUntil([this]() { return m_ctx->serverState.serverTimeOffset() != 0; }));
        QCOMPARE(m_ctx->serverState.serverTimeOffset(), -9.5);
    }

    void serverTimeFailureAnswersRetryOnce()
    {
        // Given without a count, so the retry fails too.
        m_server.answer("/api/common_bll/v1/external/ntp_time", 500, QJsonObject());
        m_ctx->serverState.requestServerTime(1);
        QVERIFY(
            waitUntil([this]() { return m_server.requestsTo("/api/common_bll/v1/external/ntp_time").size() == 2; }));
        QVERIFY(networkSettled()); // the second failure answered: no third is asked
        QCOMPARE(m_server.requestsTo("/api/common_bll/v1/external/ntp_time").size(), 2);
        // A failed measurement leaves the offset at its initial zero.
        QCOMPARE(m_ctx->serverState.serverTimeOffset(), 0.0);
    }

    // Both conditions are needed for a request: the FORCE_OFFLINE event and a signed-in user. Each
    // of the other rows breaks one of them.
    void forcedOfflineRecheck_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("requests");
        QTest::newRow("force offline, signed in") << "FORCE_OFFLINE" << true << 1;
        QTest::newRow("other event") << "DISCONNECTED" << true << 0;
        QTest::newRow("force offline, signed out") << "FORCE_OFFLINE" << false << 0;
    }

    void forcedOfflineRecheck()
    {
        QFETCH(QString, event);
        QFETCH(bool, signedIn);
        QFETCH(int, requests);
        if (signedIn) {
            signInLocally();
        }
        m_ctx->serverState.recheckLoginStatus(event);
        // Waiting for the network to settle makes the expected zero meaningful, as a request still
        // under way would be missed.
        QVERIFY(networkSettled()); // the request, if one was sent, has been answered
        const QJsonArray sent = m_server.requestsTo("/api/common_bll/v2/member/login_status");
        QCOMPARE(sent.size(), requests);
        if (requests > 0) {
            QCOMPARE(sent.at(0)["headers"]["Login-Credential"].toString(), "cred-alice");
        }
    }
};

CORVANE_TEST_GUILESS_MAIN(TestServerStateManager)
#include "TestServerStateManager.moc"
