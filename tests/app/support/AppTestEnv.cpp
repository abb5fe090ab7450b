// See AppTestEnv.h.
#include "AppTestEnv.h"

#include "Account/KeychainCredentialStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QUuid>

// Gives a test an app configuration that stays on this machine, and the means to start contexts on
// it, wait for their work and check their log encryption. Hosts and the extra CA file come from
// the test server, folders lie in the temporary directory, and a random UUID keeps keyring entries
// of parallel runs apart. Tests may change `config` afterwards, but before makeContext.
AppTestEnv::AppTestEnv(const TestApiServer& server)
{
    config = AppConfig::load({});
    config.apiHost = config.webHost = config.reportHost = config.nodeHost = config.agreementsHost = server.origin();
    config.website = server.origin() + QStringLiteral("/");
    config.customerServicePage = server.origin() + QStringLiteral("/service");
    config.extraCaFile = server.caFile();
    config.dataPath = m_dir.path() + QStringLiteral("/data");
    config.appGroupPath = m_dir.path() + QStringLiteral("/group");
    config.channel = QStringLiteral("test-channel");
    keychainService = QStringLiteral("CorvaneTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    config.keychainService = keychainService;
}

std::unique_ptr<AppContext> AppTestEnv::makeContext(VersionControlManager::UpdaterFactory makeUpdater)
{
    return std::make_unique<AppContext>(config, std::make_unique<KeychainCredentialStore>(keychainService),
                                        std::move(makeUpdater));
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The predicate is tested before the clock, so a condition met during the last round of events
    // still counts as success.
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

QByteArray opensslDecryptLogLine(const AppConfig& config, const QString& hexLine)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-K"),
                   QString::fromLatin1(config.logKey.toHex()), QStringLiteral("-iv"),
                   QString::fromLatin1(config.logIv.toHex())});
    openssl.write(QByteArray::fromHex(hexLine.toLatin1()));
    // Closing the input tells openssl that the data has ended; until then it would wait for more
    // and not exit.
    openssl.closeWriteChannel();
    openssl.waitForFinished(kProcessWaitMs);
    return openssl.exitCode() == 0 ? openssl.readAllStandardOutput() : QByteArray();
}
