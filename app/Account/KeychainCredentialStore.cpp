// qtkeychain jobs run to completion one at a time; see KeychainCredentialStore.h.
#include "KeychainCredentialStore.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcKeychain, "corvane.keychain")

KeychainCredentialStore::KeychainCredentialStore(QString service) : m_service(std::move(service))
{
}

// Runs a job and waits for it. The job deletes itself after finishing (its default), so the
// caller reads its results inside the finished handler only.
template <typename Job, typename OnFinished> static void runJob(Job* job, OnFinished onFinished)
{
    // Never fall back to a plain-text file: a secret that cannot go to the keyring is not stored.
    job->setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&loop, &onFinished, job]() {
        onFinished(job);
        loop.quit();
    });
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

std::optional<QString> KeychainCredentialStore::read(const QString& key)
{
    std::optional<QString> result;
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    runJob(job, [&result, &key](QKeychain::Job* finished) {
        auto* reader = static_cast<QKeychain::ReadPasswordJob*>(finished);
        if (reader->error() == QKeychain::NoError) {
            result = reader->textData();
        } else if (reader->error() != QKeychain::EntryNotFound) {
            qCWarning(lcKeychain) << "keyring read of" << key << "failed:" << reader->errorString();
        }
    });
    return result;
}

bool KeychainCredentialStore::write(const QString& key, const QString& value)
{
    bool ok = false;
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    runJob(job, [&ok, &key](QKeychain::Job* finished) {
        ok = finished->error() == QKeychain::NoError;
        if (!ok) {
            qCWarning(lcKeychain) << "keyring write of" << key << "failed:" << finished->errorString();
        }
    });
    return ok;
}

bool KeychainCredentialStore::remove(const QString& key)
{
    bool ok = false;
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    runJob(job, [&ok](QKeychain::Job* finished) {
        ok = finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound;
    });
    return ok;
}
