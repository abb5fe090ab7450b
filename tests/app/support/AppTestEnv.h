// A fresh app environment per test: a temporary data folder, a shared folder standing in for the
// helper's, hosts pointing at the test server, and a keyring service name of its own.
#pragma once

#include "AppContext.h"
#include "TestApiServer.h"
#include "TestWait.h"

#include <QTemporaryDir>
#include <memory>

class AppTestEnv {
public:
    explicit AppTestEnv(const TestApiServer& server);
    // A new context over the same folders (a new "launch" of the app).
    std::unique_ptr<AppContext> makeContext(VersionControlManager::UpdaterFactory makeUpdater = {});

    AppConfig config;
    QString keychainService;

private:
    QTemporaryDir m_dir;
};

// Waits (running the event loop) until the predicate holds or the time is up.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = kTestWaitMs);
// Decrypts one stored app log line with the openssl command (AES-128-CBC, the configured key and IV).
QByteArray opensslDecryptLogLine(const AppConfig& config, const QString& hexLine);
