// See DriverSupport.h.
#include "DriverSupport.h"
#include "AppTestPaths.h"
#include "TestWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace driver {

namespace {
// Index 0 is the read end that Run watches, index 1 the end the signal handler writes to. The pair
// stands at file scope because a signal handler is given nothing but the signal number, so one
// process can serve one Run at a time.
int g_terminationPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed: write() is one of them,
// QCoreApplication::quit() is not. The byte wakes the notifier set up in Run's constructor, and
// that one quits from the event loop.
void onTerminationSignal(int)
{
    const char byte = 0;
    // The result can be ignored: the pipe is non-blocking, and if it is full there are already
    // bytes waiting that wake the notifier.
    [[maybe_unused]] const ssize_t written = ::write(g_terminationPipe[1], &byte, 1);
}
} // namespace

std::optional<QString> MemoryCredentials::read(const QString& key)
{
    // Asking contains() first keeps a key stored with an empty value apart from a key that was
    // never stored.
    return m_values.contains(key) ? std::optional<QString>(m_values.value(key)) : std::nullopt;
}

bool MemoryCredentials::write(const QString& key, const QString& value)
{
    m_values.insert(key, value);
    return true;
}

bool MemoryCredentials::remove(const QString& key)
{
    // Removing a key that is not there also counts as success.
    m_values.remove(key);
    return true;
}

void say(const QString& line)
{
    // Qt::endl flushes, so a test reading this output through a pipe gets the line at once and not
    // when a buffer fills.
    QTextStream(stdout) << line << Qt::endl;
}

void whenReady(std::function<bool()> ready, std::function<void()> then, const QString& what)
{
    // The application object owns the timer, so it must exist before the call. The first check
    // comes 50 ms after the call, not during it.
    auto* timer = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, ready, then, what] {
        // The condition is tested before the clock, so one that comes true just after the limit
        // still counts if this tick is the first to see it.
        if (ready()) {
            // The timer is running this very lambda, so it may only be deleted later. It is
            // stopped before then(), because an event loop run inside then() could otherwise tick
            // again and call it twice.
            timer->deleteLater();
            timer->stop();
            then();
        } else if (clock->elapsed() > kTestWaitMs) {
            timer->deleteLater();
            timer->stop();
            // A time-out is only reported: the event loop goes on, and `then` is never called.
            say(QStringLiteral("FAILED ") + what);
        }
    });
    timer->start(50);
}

QString uiName(EAcceleratorUIStatus status)
{
    // There is no default branch, so a value outside the listed ones ends as "off" too.
    switch (status) {
    case EAcceleratorUIStatus::getAccInfo:
        return QStringLiteral("getAccInfo");
    case EAcceleratorUIStatus::on:
        return QStringLiteral("on");
    case EAcceleratorUIStatus::connecting:
        return QStringLiteral("connecting");
    case EAcceleratorUIStatus::disconnecting:
        return QStringLiteral("disconnecting");
    case EAcceleratorUIStatus::off:
        break;
    }
    return QStringLiteral("off");
}

void addOptions(QCommandLineParser& parser)
{
    const QStringList names{"commands",    "socket",         "group",        "install-root",
                            "helper-copy", "proxy-password", "check-timeout"};
    // The third argument is what makes an option take a value; without it the parser would treat
    // the option as a bare flag.
    for (const QString& name : names) {
        parser.addOption(QCommandLineOption(name, name, QStringLiteral("value")));
    }
}

void prepareServer(TestApiServer& server, const QCommandLineParser& parser)
{
    server.setState("real_name", QJsonObject{{"in_ip_limit_area", false}, {"certificated", true}});
    server.setState("proxy_password", parser.value("proxy-password"));
    // The relay takes no obfuscation: the plain profile.
    server.setState(
        "acc_detail",
        QJsonObject{{"*", QJsonObject{{"split_flow_flag", "e2e"},
                                      {"custom_config", QJsonObject{{"kvproxy_game_config", QJsonObject{}}}}}}});
}

AppConfig configFor(const TestApiServer& server, const QCommandLineParser& parser, const QString& dataPath)
{
    AppConfig config = AppConfig::load({});
    config.apiHost = config.webHost = config.reportHost = config.nodeHost = server.origin();
    config.extraCaFile = server.caFile();
    config.dataPath = dataPath;
    config.appGroupPath = parser.value("group");
    config.helperSocket = parser.value("socket");
    config.helperInstallRoot = parser.value("install-root");
    config.helperCopy = parser.value("helper-copy");
    config.helperInstallScript = installScriptPath();
    return config;
}

std::unique_ptr<AppContext> makeContext(const AppConfig& config, const QCommandLineParser& parser)
{
    // The store starts empty and lives in memory alone, so no sign-in carries over from one run to
    // the next.
    auto context = std::make_unique<AppContext>(config, std::make_unique<MemoryCredentials>());
    // Without a time-out of the test's own, a helper starved by a busy machine must not pass for a
    // silent one.
    context->helper.setCheckTimeoutMs(parser.isSet("check-timeout") ? parser.value("check-timeout").toInt()
                                                                    : kTestWaitMs);
    context->gameAcc.setStartDelayMs(0);
    context->appAcc.setStartDelayMs(0);
    return context;
}

void signIn(AppContext& context)
{
    context.users.signInWithCredential(QStringLiteral("cred-alice"), [](bool signedIn) {
        say(QStringLiteral("SIGNIN ") + (signedIn ? QStringLiteral("ok") : QStringLiteral("failed")));
    });
}

CommandPipe::CommandPipe(const QString& path, std::function<void(const QStringList&)> handle)
{
    // Opened for reading and writing, so the pipe never reads as ended between two writers.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    // m_fd stays negative here, which is what ok() reports, and no notifier exists.
    if (m_fd < 0) {
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, handle = std::move(handle)] {
        char buffer[4096];
        // The count from read() sets the length of the text below, so the buffer needs no
        // terminator.
        const ssize_t n = ::read(m_fd, buffer, sizeof(buffer) - 1);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        // For example, "start 5\n\nstop\n" calls handle with {"start", "5"} and then {"stop"}; the
        // blank line and the empty piece after the last break have no words and are skipped.
        for (const QString& line : QString::fromUtf8(buffer, static_cast<qsizetype>(n)).split(u'\n')) {
            const QStringList words = line.trimmed().split(u' ', Qt::SkipEmptyParts);
            if (!words.isEmpty()) {
                handle(words);
            }
        }
    });
}

CommandPipe::~CommandPipe()
{
    // The notifier must go before the descriptor is closed, or it would be watching a number that
    // is closed or already reused.
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The parser is kept by reference and read again in listen(), so it must outlive the Run.
Run::Run(const QCommandLineParser& parser) : m_parser(parser)
{
    // SIGTERM (the test ending the driver) and SIGINT quit the event loop: the run's folders and
    // its server's go as they do after "quit". The handler only writes to a pipe.
    if (::pipe2(g_terminationPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        // The watcher is in place before the handlers are installed, so a signal arriving right
        // after that is not missed.
        m_termination = std::make_unique<QSocketNotifier>(g_terminationPipe[0], QSocketNotifier::Read);
        QObject::connect(m_termination.get(), &QSocketNotifier::activated, []() { QCoreApplication::quit(); });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    if (!m_server.ok()) {
        say(QStringLiteral("SIGNIN failed: no test web API server"));
        return;
    }
    prepareServer(m_server, parser);
    // m_context is declared after m_dir and m_server, so it is destroyed before the folder and the
    // server it uses.
    m_context = makeContext(configFor(m_server, parser, m_dir.path() + QStringLiteral("/data")), parser);
}

bool Run::listen(std::function<void(const QStringList&)> handle)
{
    // Needs ok() to be true, since m_context is dereferenced below. The pipe is opened before
    // "READY" is said, so a test may write commands as soon as it reads that line.
    m_commands = std::make_unique<CommandPipe>(m_parser.value("commands"), std::move(handle));
    if (!m_commands->ok()) {
        say(QStringLiteral("SIGNIN failed: no command pipe"));
        return false;
    }
    // The outcome is said from a callback, so "READY" does not mean signed in; a test that needs
    // the user waits for "SIGNIN ok".
    signIn(*m_context);
    say(QStringLiteral("READY"));
    return true;
}

} // namespace driver
