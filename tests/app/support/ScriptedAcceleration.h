// The base of the game and application screen tests: the screens over the app's own acceleration
// manager and start pipelines, against the test web API and the scripted helper stand-in. The
// stand-in answers a start without playing any status, so each test plays the helper's statuses
// itself (as the helper's status messages arrive: only a change is announced); a stop plays
// disconnecting and off as the helper does. Header only.
#pragma once

#include "HelperServerTest.h"
#include "Main/GameAccDetail/GameScreens.h"

#include <QJsonArray>

class ScriptedScreensTest : public HelperServerTest {
protected:
    std::unique_ptr<GameScreens> m_screens;

    virtual void afterScreensInit() {}
    virtual void beforeScreensCleanup() {}

    void afterHelperInit() override
    {
        m_helper.set(QStringLiteral("on_start"), QJsonArray());
        m_helper.set(QStringLiteral("on_disconnect"),
                     QJsonArray{QJsonArray{0.0, QJsonObject{{"status", 4}}},
                                QJsonArray{0.05, QJsonObject{{"status", 2}, {"eventName", "IDLE"}}}});
        m_ctx->accelerator.setSettleDelayMs(0);
        m_screens = std::make_unique<GameScreens>(*m_ctx);
        afterScreensInit();
    }
    void beforeCleanup() override
    {
        beforeScreensCleanup();
        m_screens.reset();
    }

    // The helper reports a status, as its status message carries it: an event name always (a
    // forced sign-off is "FORCE_OFFLINE" with its code and no message), a code and a message when set.
    void play(EAcceleratorStatus status, std::optional<qint64> code = std::nullopt, const QString& message = {},
              const QString& eventName = QStringLiteral("EVENT"))
    {
        static const QHash<EAcceleratorStatus, int> helperStatus{{EAcceleratorStatus::off, 2},
                                                                 {EAcceleratorStatus::on, 1},
                                                                 {EAcceleratorStatus::connecting, 3},
                                                                 {EAcceleratorStatus::disconnecting, 4}};
        QJsonObject report{{"status", helperStatus.value(status)}, {"eventName", eventName}};
        if (code) {
            report.insert("code", *code);
        }
        if (!message.isEmpty()) {
            report.insert("message", message);
        }
        m_ctx->accelerator.handleStatusMessage(report);
    }

    // The start documents the helper received, oldest first.
    QList<QJsonObject> gameStarts()
    {
        QList<QJsonObject> starts;
        for (const QJsonValue& call : m_helper.callsOf(QStringLiteral("startConfig"))) {
            starts.append(call.toObject().value("args").toArray().at(0).toObject());
        }
        return starts;
    }
    qsizetype stops() { return m_helper.callsOf(QStringLiteral("disconnect")).size(); }
};
