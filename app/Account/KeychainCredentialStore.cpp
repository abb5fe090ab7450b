// qtkeychain jobs run to completion one at a time; see KeychainCredentialStore.h.
#include "KeychainCredentialStore.h"

#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <qt6keychain/keychain.h>

Q_LOGGING_CATEGORY(lcKeychain, "corvane.keychain")

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs)
    : m_service(std::move(service)), m_timeoutMs(timeoutMs)
{
}

// Runs a job and waits for it, at most `timeoutMs`; false when the time ran out. The job deletes
// itself after finishing (its default), so the caller reads its results inside the finished
// handler only; a job that finishes after the time-out is no longer listened to.
template <typename Job, typename OnFinished>
static bool runJob(Job* job, int timeoutMs, const QString& key, OnFinished onFinished)
{
    // Never fall back to a plain-text file: a secret that cannot go to the keyring is not stored.
    job->setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&loop, &onFinished, &finished, job]() {
        finished = true;
        onFinished(job);
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    job->start();
    if (!finished) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!finished) {
        qCWarning(lcKeychain) << "the keyring did not answer about" << key << "within" << timeoutMs / 1000.0 << "s";
    }
    return finished;
}

std::optional<QString> KeychainCredentialStore::read(const QString& key)
{
    std::optional<QString> result;
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    runJob(job, m_timeoutMs, key, [&result, &key](QKeychain::Job* finished) {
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
    runJob(job, m_timeoutMs, key, [&ok, &key](QKeychain::Job* finished) {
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
    runJob(job, m_timeoutMs, key, [&ok](QKeychain::Job* finished) {
        ok = finished->error() == QKeychain::NoError || finished->error() == QKeychain::EntryNotFound;
    });
    return ok;
}
