// The steps that the game and the application start pipelines share: the helper check, the
// real-name gate, the split-flow rules, the fixed CN2 section, the proxy password and the start
// call. A pipeline is a chain: each step either ends the start with one error line and a failed
// attempt report (code -1, the same text), or hands over to the next. Completions hold the
// pipeline weakly and do nothing once it is gone. The pipeline also keeps the screen's display
// state, which the screen's widget shows and follows through the signals.
#pragma once

#include "AccStartServices.h"
#include "AccTypes.h"
#include "Account/ProxyPasswordRequester.h"
#include "Network/ApiTypes.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <functional>
#include <optional>
#include <utility>

class AccStartPipeline : public QObject, public ProxyPasswordRequester {
    Q_OBJECT
public:
    explicit AccStartPipeline(AccStartServices services, QObject* parent = nullptr);

    EAcceleratorUIStatus uiStatus() const { return m_uiStatus; }
    // The error line as shown ("加速失败，..."); empty while hidden.
    const QString& accError() const { return m_accError; }
    const QJsonObject& accConfig() const { return m_accConfig; }
    const QJsonObject& diverConfig() const { return m_diverConfig; }
    // The pause between the start action and the helper check (3 s, the start animation's time).
    void setStartDelayMs(int milliseconds) { m_startDelayMs = milliseconds; }
    void hideAccError();

    // ProxyPasswordRequester
    void proxyPasswordUnavailable(const QString& message) override;
    void continueWithProxyPassword(bool success, const QString& password) override;

signals:
    void uiStatusChanged(EAcceleratorUIStatus status);
    void accErrorChanged(const QString& text);
    // The real-name alert ("重要提示") with its button that opens the real-name window.
    void realNameAlertRequested();

protected:
    // The failed attempt report of this screen (code -1).
    virtual void reportFailure(const QString& message) = 0;
    // The error line of this screen for an error text (the game panel's: "加速失败，" before it).
    virtual QString errorLine(const QString& text) const;
    // Step 3 onwards: what follows the real-name gate.
    virtual void afterRealName() = 0;
    // The start document's gameinfo, server and client values of this screen.
    virtual void assembleValues() = 0;
    virtual void afterStart() {}

    void setUiStatus(EAcceleratorUIStatus status);
    void showAccError(const QString& text);
    // A start the helper reported as failed: its message, then "错误码：" and its code when given.
    void showHelperFailure(std::optional<qint64> code, const std::optional<QString>& message);
    // A failing step: off, the error line, the attempt report.
    void fail(const QString& message);
    void scheduleHelperCheck();
    // The step as a callback of the start under way: it runs only while this object lives and no
    // newer start (or failure) has begun since, so a late answer of an earlier start does nothing.
    template <typename Step> auto whileCurrent(Step step)
    {
        return [self = QPointer<AccStartPipeline>(this), attempt = m_attempt, step = std::move(step)](auto&&... args) {
            if (self && self->m_attempt == attempt) {
                step(std::forward<decltype(args)>(args)...);
            }
        };
    }

    void checkHelperThenStart();
    void checkRealName();
    void requestSplitFlow(qint64 gameId, const QString& splitFlowFlag);
    void handleSplitFlow(const ApiResponse& answer);
    void setDefaultCn2Config();
    void ensureProxyPassword();
    void assembleConfigAndStart();
    // The "client" section with the values both screens share; the rest comes from the screen.
    QJsonObject clientSection(qint64 serverId, const QString& selectZoneFlag);
    QString apiUrl(const QString& path) const;

    AccStartServices m_services;
    EAcceleratorUIStatus m_uiStatus = EAcceleratorUIStatus::off;
    QString m_accError;
    QJsonObject m_accConfig;
    QJsonObject m_diverConfig;
    int m_startDelayMs = 3000;
    // Counts the starts, so that a late step of an earlier start does nothing.
    quint64 m_attempt = 0;
    // The start that asked for the proxy password (its answer carries no start of its own).
    quint64 m_passwordAttempt = 0;
};
