// Which pages may talk to the app through the web channel: the configured web-page host only, over
// HTTPS and on its own port; the same host over plain HTTP, on another port, with a login in the
// address, or another host is refused.
#include "AppTestMain.h"
#include "Network/PageOriginPolicy.h"

#include <QTest>

class TestPageOriginPolicy : public QObject {
    Q_OBJECT
private slots:
    void pages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("webHost");
        QTest::addColumn<bool>("trusted");
        const QString host = QStringLiteral("https://web.example:8443");
        QTest::newRow("the host's page") << "https://web.example:8443/mac/signin" << host << true;
        QTest::newRow("host name in capitals") << "https://WEB.example:8443/mac/signin" << host << true;
        QTest::newRow("plain http on the host and port") << "http://web.example:8443/mac/signin" << host << false;
        QTest::newRow("another port of the host") << "https://web.example:9443/mac/signin" << host << false;
        QTest::newRow("the default port of the host") << "https://web.example/mac/signin" << host << false;
        QTest::newRow("a login in the address") << "https://user:pw@web.example:8443/mac/signin" << host << false;
        QTest::newRow("another host") << "https://evil.example:8443/mac/signin" << host << false;
        QTest::newRow("default port, written or not")
            << "https://web.example:443/mac/signin" << QStringLiteral("https://web.example") << true;
        QTest::newRow("plain http on the default ports")
            << "http://web.example/mac/signin" << QStringLiteral("https://web.example") << false;
        QTest::newRow("a web host configured without https")
            << "http://web.example/mac/signin" << QStringLiteral("http://web.example") << false;
        QTest::newRow("no host") << "https:///mac/signin" << host << false;
    }
    void pages()
    {
        QFETCH(QString, page);
        QFETCH(QString, webHost);
        QFETCH(bool, trusted);
        QCOMPARE(PageOriginPolicy::isTrustedPage(QUrl(page), webHost), trusted);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestPageOriginPolicy)
#include "TestPageOriginPolicy.moc"
