// The object the app's web pages reach through the web channel (as "bridge"): one slot per page
// message. Every message is handed on only when the page showing now is of the configured web-page
// host over HTTPS; any other page's messages are dropped with a log line.
#pragma once

#include <QObject>
#include <QVariant>
#include <functional>

class WebBridge : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& message, const QVariant& body)>;
    using Gate = std::function<bool()>;

    WebBridge(Gate trusted, Handler handler, QObject* parent = nullptr);

public slots:
    void loginComplete(const QVariant& body) { deliver(QStringLiteral("loginComplete"), body); }
    void registerComplete(const QVariant& body) { deliver(QStringLiteral("registerComplete"), body); }
    void loginWithoutAccount() { deliver(QStringLiteral("loginWithoutAccount"), {}); }
    void needOfflineOtherDevice(const QVariant& body) { deliver(QStringLiteral("needOfflineOtherDevice"), body); }
    void closeLoginWindow() { deliver(QStringLiteral("closeLoginWindow"), {}); }
    void closeWeb() { deliver(QStringLiteral("closeWeb"), {}); }
    void authComplete() { deliver(QStringLiteral("authComplete"), {}); }

private:
    void deliver(const QString& message, const QVariant& body);

    Gate m_trusted;
    Handler m_handler;
};
