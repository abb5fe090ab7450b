// The helper connection and the acceleration manager against the scripted helper stand-in on the
// service channel: the check's outcomes (connected, not installed, outdated, silent) with at most
// one installation per start, the status sequence and what it tells the screens, the duration
// timer, the pulled log and delay messages, a crashed helper, and one quality report per stop.
#include "AppTestMain.h"
#include "HelperServerTest.h"
#include "OpenGate.h"
#include "Storage/KVMacLogManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kStatus = QStringLiteral("kAccStatusChangeMessageNotification");

QList<EAcceleratorStatus> statusesOf(const QSignalSpy& spy)
{
    QList<EAcceleratorStatus> statuses;
    for (const QList<QVariant>& call : spy) {
        statuses.append(call.at(0).value<EAcceleratorStatus>());
    }
    return statuses;
}

// Whether a tick is the first of a count that starts as it comes: the start is stored with its
// fraction of a second but read back in whole seconds, so a start stored late in a second, with the
// tick a moment later, may already read one second. The text matches the elapsed time it carries.
bool firstTickOfAFreshCount(const QList<QVariant>& tick)
{
    const QString text = tick.at(0).toString();
    const double elapsed = tick.at(1).toDouble();
    return (text == QStringLiteral("00:00:00") || text == QStringLiteral("00:00:01")) && elapsed >= 0 &&
           text == AcceleratorProcessManager::durationText(elapsed);
}
} // namespace

class TestAcceleratorProcessManager : public HelperServerTest {
    Q_OBJECT
private:
    // Runs a check as a start does; true once the manager's next step ran.
    bool connectHelper()
    {
        bool connected = false;
        m_ctx->accelerator.setConnectSuccessBlock([&connected] { connected = true; });
        AcceleratorProcessManager* manager = &m_ctx->accelerator;
        m_ctx->helper.connectionSuccessBlock = [manager] { manager->onHelperConnected(); };
        m_ctx->helper.checkInstall();
        return waitUntil([&connected] { return connected; });
    }

private slots:
    void statusSequenceTellsEachChangeOnce()
    {
        QVERIFY(connectHelper());
        QSignalSpy changes(&m_ctx->accelerator, &AcceleratorProcessManager::accStatusChanged);
        QSignalSpy ticks(&m_ctx->accelerator, &AcceleratorProcessManager::accDurationTick);
        m_ctx->accelerator.setAccingGameId(kAppAccGameId);
        // The helper's connecting statuses (its own at the call, CONNECTING, AUTHING) are one change.
        m_helper.set("on_start", QJsonArray{QJsonArray{0, QJsonObject{{"status", 3}}},
                                            QJsonArray{0.3, QJsonObject{{"status", 3}, {"eventName", "CONNECTING"}}},
                                            QJsonArray{0.3, QJsonObject{{"status", 3}, {"eventName", "AUTHING"}}},
                                            QJsonArray{0.3, QJsonObject{{"status", 1}, {"eventName", "CONNECTED"}}}});
        m_ctx->accelerator.startAcc({{"gameinfo", QJsonObject{{"game_id", 655}}}}, {});
        QVERIFY(waitUntil([this] { return m_ctx->accelerator.status() == EAcceleratorStatus::on; }));
        QCOMPARE(statusesOf(changes),
                 (QList<EAcceleratorStatus>{EAcceleratorStatus::connecting, EAcceleratorStatus::on}));
        QVERIFY(m_ctx->accelerator.isStartContecting());
        QVERIFY(m_ctx->accelerator.isAccelerating());
        QVERIFY(waitUntil([&ticks] { return !ticks.isEmpty(); }));
        QVERIFY2(firstTickOfAFreshCount(ticks.first()), qPrintable(ticks.first().at(0).toString()));
        QVERIFY(m_ctx->defaults.contains(AcceleratorProcessManager::GameAccStartTimeKey));

        changes.clear();
        m_ctx->accelerator.stopAcc();
        m_ctx->accelerator.stopAcc(); // a second stop sends no second report
        QVERIFY(waitUntil([this] { return m_ctx->accelerator.status() == EAcceleratorStatus::off; }));
        QCOMPARE(statusesOf(changes),
                 (QList<EAcceleratorStatus>{EAcceleratorStatus::disconnecting, EAcceleratorStatus::off}));
        QVERIFY(!m_ctx->defaults.contains(AcceleratorProcessManager::GameAccStartTimeKey));
        QVERIFY(
            waitUntil([this] { return !m_ctx->accelerator.isStopAcc() && !m_ctx->accelerator.isStartContecting(); }));
        QVERIFY(waitUntil([this] {
            return !m_server.requestsTo("/api/client/acct_quality").isEmpty() &&
                   m_helper.callsOf("disconnect").size() >= 2;
        }));
        QTest::qWait(1300); // and nothing more
        QCOMPARE(m_server.requestsTo("/api/client/acct_quality").size(), 1);
        QCOMPARE(m_helper.callsOf("disconnect").size(), 2);
        QCOMPARE(m_helper.callsOf("startConfig").size(), 1);
        // The log of this session: the start and stop lines went to the store as vpn lines.
        const auto lines = m_ctx->macLog.fetchLogs(KVMacLogType::vpn);
        QVERIFY(lines && lines->size() >= 3);
    }

    // Quitting waits for the stop: its word comes only after the helper took the stop and the
    // session's report was answered (here slowly), and the report is sent once.
    void quitStopTellsWhenTheStopAndTheReportHaveLeft()
    {
        QVERIFY(connectHelper());
        m_ctx->accelerator.setAccingGameId(kAppAccGameId);
        m_helper.set("on_start", QJsonArray{QJsonArray{0, QJsonObject{{"status", 1}, {"eventName", "CONNECTED"}}}});
        m_ctx->accelerator.startAcc({{"gameinfo", QJsonObject{{"game_id", 655}}}}, {});
        QVERIFY(waitUntil([this] { return m_ctx->accelerator.status() == EAcceleratorStatus::on; }));
        m_server.mode("/api/client/acct_quality", "slow", 1, 1.5);

        bool done = false;
        QElapsedTimer waited;
        waited.start();
        m_ctx->accelerator.stopAccThen([&done] { done = true; });
        QVERIFY(!done);
        QVERIFY(waitUntil([&done] { return done; }));
        QVERIFY(waited.elapsed() >= 1400);
        QCOMPARE(m_helper.callsOf("disconnect").size(), 1);
        QCOMPARE(m_server.requestsTo("/api/client/acct_quality").size(), 1);
    }

    // Signing out stops the helper too: the session's report goes first, the disconnect follows on
    // a later turn, and the helper ends its acceleration.
    void signOutStopReportsThenDisconnects()
    {
        QVERIFY(connectHelper());
        m_ctx->accelerator.setAccingGameId(kAppAccGameId);
        m_helper.set("on_start", QJsonArray{QJsonArray{0, QJsonObject{{"status", 1}, {"eventName", "CONNECTED"}}}});
        m_ctx->accelerator.startAcc({{"gameinfo", QJsonObject{{"game_id", 655}}}}, {});
        QVERIFY(waitUntil([this] { return m_ctx->accelerator.status() == EAcceleratorStatus::on; }));
        QSignalSpy stopped(&m_ctx->accelerator, &AcceleratorProcessManager::stoppedOnLogout);
        m_ctx->accelerator.stopAccOnLogout();
        QCOMPARE(stopped.size(), 1);
        QVERIFY(m_ctx->accelerator.isStopAcc());
        QVERIFY(waitUntil([this] { return m_helper.callsOf("disconnect").size() == 1; }));
        QVERIFY(waitUntil([this] { return m_ctx->accelerator.status() == EAcceleratorStatus::off; }));
        QVERIFY(waitUntil([this] { return m_server.requestsTo("/api/client/acct_quality").size() == 1; }));
    }

    // A quit whose report is answered at once still waits for the helper's answer to
    // the stop (here slow): the engine must have taken the stop before the app goes.
    void quitStopWaitsForTheHelpersAnswer()
    {
        QVERIFY(connectHelper());
        m_ctx->accelerator.setAccingGameId(kAppAccGameId);
        m_helper.set("on_start", QJsonArray{QJsonArray{0, QJsonObject{{"status", 1}, {"eventName", "CONNECTED"}}}});
        m_ctx->accelerator.startAcc({{"gameinfo", QJsonObject{{"game_id", 655}}}}, {});
        QVERIFY(waitUntil([this] { return m_ctx->accelerator.status() == EAcceleratorStatus::on; }));
        m_helper.set("disconnect_reply_after", 1.5);

        bool done = false;
        QElapsedTimer waited;
        waited.start();
        m_ctx->accelerator.stopAccThen([&done] { done = true; });
        QVERIFY(waitUntil([this] { return m_server.requestsTo("/api/client/acct_quality").size() == 1; }));
        QVERIFY(waitUntil([&done] { return done; }));
        QVERIFY2(waited.elapsed() >= 1400, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(m_helper.callsOf("disconnect").size(), 1);
    }

    void unchangedOrFirstIdleStatusTellsNobody()
    {
        QSignalSpy changes(&m_ctx->accelerator, &AcceleratorProcessManager::accStatusChanged);
        m_ctx->accelerator.handleStatusMessage({{"status", 2}, {"eventName", "IDLE"}});
        m_ctx->accelerator.handleStatusMessage({{"status", "1"}});            // not an integer: ignored
        m_ctx->accelerator.handleStatusMessage({{"eventName", "CONNECTED"}}); // no status: ignored
        QVERIFY(changes.isEmpty());
        m_ctx->accelerator.handleStatusMessage({{"status", -7}});
        QVERIFY(changes.isEmpty());
        QCOMPARE(m_ctx->accelerator.status(), EAcceleratorStatus::off);
    }

    void durationTextHasNoHourBound_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00:00";
        QTest::newRow("one of each") << 3661.9 << "01:01:01";
        QTest::newRow("99 hours") << 99 * 3600.0 + 59 * 60 + 59 << "99:59:59";
        QTest::newRow("above 99 hours") << 100 * 3600.0 + 5 << "100:00:05";
    }
    void durationTextHasNoHourBound()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        QCOMPARE(AcceleratorProcessManager::durationText(elapsed), text);
    }

    void statusBeforeTheCheckIsNotLost()
    {
        // The app starts while the helper accelerates: its status message is already there, and no
        // change of the folder will announce it.
        m_helper.message(kStatus, QJsonObject{{"status", 1}, {"eventName", "CONNECTED"}});
        m_ctx.reset();
        m_ctx = m_env->makeContext();
        m_ctx->helper.setCheckTimeoutMs(kTestWaitMs);
        m_ctx->defaults.setValue(AcceleratorProcessManager::GameAccStartTimeKey,
                                 QDateTime::currentSecsSinceEpoch() - (100 * 3600 + 2));
        QSignalSpy ticks(&m_ctx->accelerator, &AcceleratorProcessManager::accDurationTick);
        QVERIFY(connectHelper());
        QVERIFY(waitUntil([this] { return m_ctx->accelerator.status() == EAcceleratorStatus::on; }));
        QVERIFY(waitUntil([&ticks] { return !ticks.isEmpty(); }));
        // Each change to on starts the count afresh.
        QVERIFY2(firstTickOfAFreshCount(ticks.first()), qPrintable(ticks.first().at(0).toString()));
    }

    void pulledLogAndDelayMessages()
    {
        QVERIFY(connectHelper());
        QSignalSpy delays(&m_ctx->accelerator, &AcceleratorProcessManager::accDelayData);
        m_helper.message("kAccLogMessageNotification", "relay login user=alice password=relay-pass-1");
        QByteArray stored;
        QVERIFY(waitUntil([this, &stored] {
            for (const KVMacLogModel& line :
                 m_ctx->macLog.fetchLogs(KVMacLogType::vpn).value_or(QList<KVMacLogModel>())) {
                stored = opensslDecryptLogLine(m_env->config, line.logContent);
                if (stored.contains("relay login")) {
                    return true;
                }
            }
            return false;
        }));
        // The helper's line is stored without its secret.
        QVERIFY2(stored.trimmed().endsWith("relay login user=alice password=***"), stored.constData());
        const QJsonObject delay{
            {"data",
             QJsonObject{
                 {"local", QJsonObject{{"delay", QJsonObject{{"unit", "ms"}, {"value", 12}}},
                                       {"pack_loss", QJsonObject{{"loss_times", 1}, {"unit", "%"}, {"value", 5}}}}}}}};
        m_helper.message("kAccPingResultNotification", delay);
        QVERIFY(waitUntil([&delays] { return !delays.isEmpty(); }));
        const auto data = delays.first().at(0).value<AccDelayData>();
        QCOMPARE(data.local.delay.value, 12);
        QCOMPARE(data.local.pack_loss.loss_times, 1);
        QCOMPARE(data.tunnel.delay.unit, QString()); // no "tunnel": empty units and zeros
        QCOMPARE(data.tunnel.delay.value, 0);
    }

    void crashedHelperTurnsTheStatusOff()
    {
        QVERIFY(connectHelper());
        m_ctx->accelerator.handleStatusMessage({{"status", 1}, {"eventName", "CONNECTED"}});
        QSignalSpy changes(&m_ctx->accelerator, &AcceleratorProcessManager::accStatusChanged);
        m_helper.drop();
        QVERIFY(waitUntil([&changes] { return !changes.isEmpty(); }));
        QCOMPARE(changes.first().at(0).value<EAcceleratorStatus>(), EAcceleratorStatus::off);
        QCOMPARE(changes.first().at(1).toString(), QStringLiteral("CRASH"));
        QCOMPARE(changes.first().at(3).value<std::optional<QString>>(),
                 std::optional<QString>(QStringLiteral("加速服务已退出，加速已停止，请重新开始加速")));
        QVERIFY(!m_ctx->helper.isConnected());
        // What the gone helper left (a last status "on") is not pulled through a new channel: the
        // status stays off until a start checks the helper again.
        const qsizetype pulled = m_helper.callsOf("getMessage").size();
        m_helper.message(kStatus, QJsonObject{{"status", 1}, {"eventName", "CONNECTED"}});
        QTest::qWait(1500);
        QCOMPARE(m_ctx->accelerator.status(), EAcceleratorStatus::off);
        QCOMPARE(m_helper.callsOf("getMessage").size(), pulled);
    }

    // Answers that are no JSON, name no call or answer another kind are dropped; a frame that
    // announces more than the channel allows ends the channel, as a crashed helper would.
    void malformedAnswersAreDropped()
    {
        QVERIFY(connectHelper());
        const auto frame = [](const QByteArray& body) {
            const auto size = static_cast<quint32>(body.size());
            QByteArray bytes;
            bytes.append(static_cast<char>(size >> 24)).append(static_cast<char>(size >> 16));
            bytes.append(static_cast<char>(size >> 8)).append(static_cast<char>(size));
            return bytes + body;
        };
        m_helper.raw(frame("not json") + frame("[1,2]") + frame(R"({"reply":"start"})") +
                     frame(R"({"id":"7","reply":{}})") + frame(R"({"id":999,"reply":"x"})"));
        // Still usable: the next message is pulled and answered.
        QSignalSpy changes(&m_ctx->accelerator, &AcceleratorProcessManager::accStatusChanged);
        m_helper.message(kStatus, QJsonObject{{"status", 1}, {"eventName", "CONNECTED"}});
        QVERIFY(waitUntil([this] { return m_ctx->accelerator.status() == EAcceleratorStatus::on; }));
        m_helper.raw(QByteArray::fromHex("7fffffff") + "{");
        QVERIFY(waitUntil([&changes] { return changes.size() == 2; }));
        QCOMPARE(changes.last().at(1).toString(), QStringLiteral("CRASH"));
    }

    void connectedCheckAsksNothingAgain()
    {
        QVERIFY(connectHelper());
        QVERIFY(connectHelper());
        QCOMPARE(m_helper.callsOf("getVersion").size(), 1);
    }

    // A helper that is missing, outdated or silent is installed once per start; when the check
    // after that installation still fails, the start ends with one message, not another prompt.
    void oneInstallationPerStart_data()
    {
        QTest::addColumn<QJsonValue>("version");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("connects");
        QTest::newRow("not installed: installed, then connected") << QJsonValue("1.2.1") << false << true;
        QTest::newRow("outdated twice: one message") << QJsonValue("1.0.0") << true << false;
        QTest::newRow("silent twice: one message") << QJsonValue(QJsonValue::Null) << true << false;
    }
    void oneInstallationPerStart()
    {
        QFETCH(QJsonValue, version);
        QFETCH(bool, installed);
        QFETCH(bool, connects);
        if (!installed) {
            QVERIFY(m_helper.markNotInstalled());
        }
        m_helper.set("version", version);
        if (version.isNull()) {
            m_ctx->helper.setCheckTimeoutMs(500); // silence is sure: only its time-out ends the check
        }
        QSignalSpy unavailable(&m_ctx->accelerator, &AcceleratorProcessManager::accHelperUnavailable);
        bool connected = false;
        m_ctx->accelerator.setConnectSuccessBlock([&connected] { connected = true; });
        AcceleratorProcessManager* manager = &m_ctx->accelerator;
        m_ctx->helper.connectionSuccessBlock = [manager] { manager->onHelperConnected(); };
        m_ctx->helper.checkInstall();
        // The install script copies the whole helper program: on a busy disk that takes a while.
        QVERIFY(waitUntil([&] { return connected || !unavailable.isEmpty(); }, kProcessWaitMs));
        QCOMPARE(connected, connects);
        // The install script put the copy and its units below the root.
        QVERIFY(m_ctx->helper.installer().isInstalled());
        const qsizetype expected = installed ? 2 : 1;
        QVERIFY(waitUntil([this, expected] { return m_helper.callsOf("getVersion").size() >= expected; }));
        QTest::qWait(1200); // longer than two more checks would take
        QCOMPARE(unavailable.size(), connects ? 0 : 1);
        QCOMPARE(m_helper.callsOf("getVersion").size(), expected);
    }

    // The script itself refuses what it must not install, whoever runs it.
    void installScriptRefuses_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("relative copy") << "app/com.palvik.Quillmoor.helper" << 0755 << 2;
        QTest::newRow("copy others may write") << "" << 0757 << 3;
        QTest::newRow("copy without its units") << "/bin/true" << 0755 << 3;
    }
    void installScriptRefuses()
    {
        QFETCH(QString, copy);
        QFETCH(int, mode);
        QFETCH(int, exitCode);
        const QString builtCopy = m_env->config.helperCopy;
        if (copy.isEmpty()) {
            copy = builtCopy;
        }
        QVERIFY(::chmod(QFile::encodeName(builtCopy).constData(), static_cast<mode_t>(mode)) == 0);
        QProcess script;
        script.start(m_env->config.helperInstallScript, {copy, m_helper.installRoot() + "/refused"});
        QVERIFY(script.waitForFinished(kProcessWaitMs));
        QVERIFY(::chmod(QFile::encodeName(builtCopy).constData(), 0755) == 0);
        QCOMPARE(script.exitCode(), exitCode);
        QVERIFY(!QFileInfo::exists(m_helper.installRoot() + "/refused"));
    }

    // What another local user could point the script at: a folder of theirs reached through a root
    // process's open descriptor (/proc/PID/fd/N), a link in their folder to a file of theirs, or an
    // install root of theirs. Each is refused and nothing is installed.
    void installScriptRefusesWhatOthersControl_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("root");
        QTest::newRow("copy in their folder, named through /proc") << "proc"
                                                                   << "";
        QTest::newRow("link in their folder to their own file") << "link"
                                                                << "";
        QTest::newRow("their install root") << ""
                                            << "theirs";
        QTest::newRow("missing install root") << ""
                                              << "missing";
    }
    void installScriptRefusesWhatOthersControl()
    {
        QFETCH(QString, copy);
        QFETCH(QString, root);
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString theirs = dir.path() + "/theirs";
        QVERIFY(QDir().mkpath(theirs));
        QVERIFY(::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0);
        // Root's own copy, but in their folder, where they may swap it at any time.
        const QString copyInTheirs = theirs + "/com.palvik.Quillmoor.helper";
        QVERIFY(QFile::copy(m_env->config.helperCopy, copyInTheirs));
        // Root's units beside both ways to the copy, so that only the copy's own path decides.
        const QString units = QFileInfo(m_env->config.helperCopy).absolutePath() + "/systemd";
        for (const QString& folderPath : {theirs + "/systemd", dir.path() + "/systemd"}) {
            QVERIFY(QDir().mkpath(folderPath));
            for (const char* unit : {"/com.palvik.Quillmoor.helper.socket", "/com.palvik.Quillmoor.helper.service"}) {
                QVERIFY(QFile::copy(units + unit, folderPath + unit));
            }
        }
        const int folder = ::open(QFile::encodeName(theirs).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QString copyPath = m_env->config.helperCopy;
        if (copy == "proc") {
            // The descriptor link belongs to root, as /proc/PID/fd and /proc/PID do: only the folder
            // it leads to tells who controls the copy.
            copyPath = QStringLiteral("/proc/%1/fd/%2/com.palvik.Quillmoor.helper").arg(::getpid()).arg(folder);
        } else if (copy == "link") {
            QVERIFY(QFile::copy(m_env->config.helperCopy, theirs + "/own"));
            QVERIFY(::chown(QFile::encodeName(theirs + "/own").constData(), 65534, 65534) == 0);
            copyPath = dir.path() + "/link";
            QVERIFY(QFile::link(theirs + "/own", copyPath));
        }
        QString rootPath = dir.path() + "/root";
        QVERIFY(QDir().mkpath(rootPath));
        if (root == "theirs") {
            rootPath = theirs;
        } else if (root == "missing") {
            rootPath = dir.path() + "/missing";
        }
        QProcess script;
        script.start(m_env->config.helperInstallScript, {copyPath, rootPath});
        QVERIFY(script.waitForFinished(kProcessWaitMs));
        ::close(folder);
        QCOMPARE(script.exitCode(), 3);
        QVERIFY(!QFileInfo::exists(rootPath + "/usr"));
    }

    // What is installed is what was opened and checked, not whatever bears the copy's name by the time
    // it is copied. The script is held at its next step after the copy's check (its opening of the
    // socket unit) while another user's own program is moved over the copy; root's checked copy is
    // still what lands below the root.
    void installScriptCopiesWhatItChecked()
    {
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString app = dir.path() + "/app";
        const QString copy = app + "/com.palvik.Quillmoor.helper";
        const QString units = QFileInfo(m_env->config.helperCopy).absolutePath() + "/systemd";
        QVERIFY(QDir().mkpath(app + "/systemd"));
        QVERIFY(QFile::copy(m_env->config.helperCopy, copy));
        for (const char* unit : {"/com.palvik.Quillmoor.helper.socket", "/com.palvik.Quillmoor.helper.service"}) {
            QVERIFY(QFile::copy(units + unit, app + "/systemd" + unit));
        }
        QFile checked(copy);
        QVERIFY(checked.open(QIODevice::ReadOnly));
        const QByteArray rootsCopy = checked.readAll();
        checked.close();
        // Their own program, in their own folder until the swap.
        const QString theirs = dir.path() + "/theirs";
        QVERIFY(QDir().mkpath(theirs));
        QFile program(theirs + "/own");
        QVERIFY(program.open(QIODevice::WriteOnly));
        QVERIFY(program.write("#!/bin/sh\necho theirs\n") > 0);
        program.close();
        for (const QString& path : {theirs, theirs + "/own"}) {
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(theirs + "/own").constData(), 0755) == 0);
        const QString root = dir.path() + "/root";
        QVERIFY(QDir().mkpath(root));

        OpenGate gate(app + "/systemd/com.palvik.Quillmoor.helper.socket");
        QVERIFY2(gate.error().isEmpty(), qPrintable(gate.error()));
        QProcess script;
        script.start(m_env->config.helperInstallScript, {copy, root});
        bool swapped = false;
        const bool held = gate.holdFirstOpen(kProcessWaitMs, [&] {
            swapped =
                ::rename(QFile::encodeName(theirs + "/own").constData(), QFile::encodeName(copy).constData()) == 0;
        });
        QVERIFY2(held, qPrintable(gate.error()));
        QVERIFY(script.waitForFinished(kProcessWaitMs));
        QVERIFY(swapped);
        QCOMPARE(QFileInfo(copy).ownerId(), 65534u);
        QVERIFY2(script.exitCode() == 0, script.readAllStandardError().constData());
        QFile installed(root + "/usr/local/libexec/com.palvik.Quillmoor.helper");
        QVERIFY(installed.open(QIODevice::ReadOnly));
        QCOMPARE(installed.readAll(), rootsCopy);
        QCOMPARE(QFileInfo(installed).ownerId(), 0u);
    }

    void copyOthersMayChangeIsNeverInstalled()
    {
        QVERIFY(m_helper.markNotInstalled());
        const QString copy = m_env->config.helperCopy;
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0775) == 0);
        QSignalSpy unavailable(&m_ctx->accelerator, &AcceleratorProcessManager::accHelperUnavailable);
        m_ctx->helper.checkInstall();
        QVERIFY(waitUntil([&] { return !unavailable.isEmpty(); }));
        QVERIFY(!m_ctx->helper.installer().isInstalled());
        QVERIFY(m_helper.calls().isEmpty());
        QVERIFY(::chmod(QFile::encodeName(copy).constData(), 0755) == 0);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestAcceleratorProcessManager)
#include "TestAcceleratorProcessManager.moc"
