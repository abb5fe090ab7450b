// A scripted stand-in for the acceleration manager: records what the screens ask of it and plays
// the helper's side by status changes the test scripts (only a change of status is announced, as
// the manager does). Header only.
#pragma once

#include "Main/GameAccDetail/AccelerationControl.h"

class ScriptedAcceleration : public AccelerationControl {
public:
    EAcceleratorStatus status() const override { return m_status; }
    qint64 accingGameId() const override { return m_accingGameId; }
    void setAccingGameId(qint64 gameId) override { m_accingGameId = gameId; }
    bool isStartConnecting() const override { return m_startConnecting; }
    bool isStopAcc() const override { return m_stopAcc; }
    void startGame(const GameStartRequest& request) override
    {
        gameStarts.append(request);
        m_stopAcc = false;
        m_startConnecting = false;
    }
    void startApps(const AppStartRequest& request) override
    {
        appStarts.append(request);
        m_stopAcc = false;
        m_startConnecting = false;
    }
    void stopAcc() override
    {
        ++stops;
        m_stopAcc = true;
        if (m_status != EAcceleratorStatus::off) {
            play(EAcceleratorStatus::disconnecting);
            play(EAcceleratorStatus::off);
        }
    }

    // The helper reports a status (announced only when it changes).
    void play(EAcceleratorStatus status, std::optional<qint64> code = std::nullopt, const QString& message = {})
    {
        if (status == m_status) {
            return;
        }
        if (status == EAcceleratorStatus::connecting) {
            m_startConnecting = true;
        }
        m_status = status;
        emit accStatusChanged(status, QStringLiteral("EVENT"), code, message);
    }

    QList<GameStartRequest> gameStarts;
    QList<AppStartRequest> appStarts;
    int stops = 0;

private:
    EAcceleratorStatus m_status = EAcceleratorStatus::off;
    qint64 m_accingGameId = 0;
    bool m_startConnecting = false;
    bool m_stopAcc = false;
};
