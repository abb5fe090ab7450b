// The keyring store against a keyring that never answers: a D-Bus session of the test's own, where
// the Secret Service's name belongs to an object that takes every call and answers none. Each of
// the store's calls ends at its time-out, as a failure (nothing read, nothing written), as the
// callers take the keyring's other failures.
#include "AppTestMain.h"
#include "PeerProcess.h"

#include "Account/KeychainCredentialStore.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

namespace {

// Takes every call on every path and answers none.
class SilentObject : public QDBusVirtualObject {
public:
    int calls = 0;
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++calls;
        return true;
    }
};

const QString kSilentConnection = QStringLiteral("silent-keyring");

} // namespace

class TestKeychainCredentialStore : public QObject {
    Q_OBJECT
private:
    QProcess m_bus;
    SilentObject m_keyring;

private slots:
    void initTestCase()
    {
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        const std::optional<QByteArray> address = readLineStartingWith(m_bus, "unix:");
        QVERIFY(address);
        // The store's library finds the session bus by this, on its first use.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:" + *address);
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLatin1("unix:" + *address), kSilentConnection);
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/"), &m_keyring, QDBusConnection::SubPath));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(kSilentConnection);
        m_bus.terminate();
        m_bus.waitForFinished(kProcessWaitMs);
    }

    void everyCallEndsAsAFailure_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("read") << "read";
        QTest::newRow("write") << "write";
        QTest::newRow("remove") << "remove";
    }
    void everyCallEndsAsAFailure()
    {
        QFETCH(QString, call);
        KeychainCredentialStore store(QStringLiteral("CorvaneSilentKeyring"), 1000);
        QElapsedTimer waited;
        waited.start();
        bool failed = false;
        if (call == "read") {
            failed = !store.read(QStringLiteral("login_credential")).has_value();
        } else if (call == "write") {
            failed = !store.write(QStringLiteral("login_credential"), QStringLiteral("cred"));
        } else {
            failed = !store.remove(QStringLiteral("login_credential"));
        }
        QVERIFY(failed);
        // It was the silent keyring that was asked (the keyring library opens its session with the
        // service once, and later calls wait behind that).
        QVERIFY(m_keyring.calls > 0);
        // Ended by the store's time-out, not by the bus's own for a method call (25 s), which
        // does not bound the wait for a keyring's prompt: a bound far from the 1 s it takes.
        QVERIFY2(waited.elapsed() < 20000, qPrintable(QString::number(waited.elapsed())));
    }
};

CORVANE_TEST_GUILESS_MAIN(TestKeychainCredentialStore)
#include "TestKeychainCredentialStore.moc"
