// What the app's end-to-end driver processes share: a credential store in memory, the test web
// API server set up for an acceleration through the test relay, the configuration pointing at it
// and at the helper, the status names they print, and the named pipe their commands come from.
#pragma once

#include "Account/CredentialStore.h"
#include "AppContext.h"
#include "TestApiServer.h"

#include <QCommandLineParser>
#include <QHash>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace driver {

class MemoryCredentials : public CredentialStore {
public:
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

private:
    QHash<QString, QString> m_values;
};

// One line on standard output.
void say(const QString& line);
QString uiName(EAcceleratorUIStatus status);
// Runs `then` once `ready` holds (checked every 50 ms on the event loop); says "FAILED <what>" when
// it still does not after 40 s.
void whenReady(std::function<bool()> ready, std::function<void()> then, const QString& what);

// The options every driver takes: --commands FIFO --socket PATH --group DIR --install-root DIR
// --helper-copy PATH --proxy-password TEXT [--check-timeout MS].
void addOptions(QCommandLineParser& parser);
// The server's state for a start through the test relay (real name done, the proxy password, the
// plain profile the relay takes).
void prepareServer(TestApiServer& server, const QCommandLineParser& parser);
// The app's configuration against the server and the helper of the options; data below `dataPath`.
AppConfig configFor(const TestApiServer& server, const QCommandLineParser& parser, const QString& dataPath);
// The context of that configuration, with no start delay and the options' helper check time.
std::unique_ptr<AppContext> makeContext(const AppConfig& config, const QCommandLineParser& parser);
// Prints "SIGNIN ok" or "SIGNIN failed" once signed in with the test server's user.
void signIn(AppContext& context);

// The command pipe: each line, split into words, goes to `handle`; the end of the pipe quits.
class CommandPipe {
public:
    CommandPipe(const QString& path, std::function<void(const QStringList&)> handle);
    ~CommandPipe();
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// One driver's run: the test web API server prepared for a start through the test relay, and the
// app's context against it with its data in a folder of its own.
class Run {
public:
    explicit Run(const QCommandLineParser& parser);
    // False (and "SIGNIN failed" said) when the server did not come up; there is no context then.
    bool ok() const { return m_context != nullptr; }
    TestApiServer& server() { return m_server; }
    AppContext& context() { return *m_context; }
    // Takes the options' command pipe to `handle`, signs in and says "READY"; false (and "SIGNIN
    // failed" said) without a pipe. The caller then runs its event loop.
    bool listen(std::function<void(const QStringList&)> handle);

private:
    const QCommandLineParser& m_parser;
    QTemporaryDir m_dir;
    TestApiServer m_server;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<CommandPipe> m_commands;
    std::unique_ptr<QSocketNotifier> m_termination; // SIGTERM and SIGINT quit the event loop
};

} // namespace driver
