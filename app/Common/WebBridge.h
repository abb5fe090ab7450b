// The object the app's web pages reach through the web channel (as "bridge"): one slot per page
// message. Who may send what depends on the page showing now: the service's own web-page host
// over HTTPS may send every message; the outside customer-service page (its configured origin, over
// HTTPS) only closing its window and toasts, so it never learns the login credential or device
// code nor hands the app a credential; any other page is not listened to. A dropped message is
// logged.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <functional>

enum class PageTrust { none, customerService, servicePage };

class WebBridge : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& message, const QVariant& body)>;
    using TrustOfPage = std::function<PageTrust()>;

    WebBridge(TrustOfPage trust, Handler handler, QObject* parent = nullptr);

    // The message names, in the order they are offered to pages.
    static const QStringList& methods();
    // Whether a page of that trust may send the message.
    static bool allows(PageTrust trust, const QString& message);

public slots:
    void showNativeToast(const QVariant& body = {}) { deliver(QStringLiteral("showNativeToast"), body); }
    void getAuthenticationInfo(const QVariant& body = {}) { deliver(QStringLiteral("getAuthenticationInfo"), body); }
    void closeWeb(const QVariant& body = {}) { deliver(QStringLiteral("closeWeb"), body); }
    void closeLoginWindow(const QVariant& body = {}) { deliver(QStringLiteral("closeLoginWindow"), body); }
    void loginComplete(const QVariant& body = {}) { deliver(QStringLiteral("loginComplete"), body); }
    void getCustomUserAgent(const QVariant& body = {}) { deliver(QStringLiteral("getCustomUserAgent"), body); }
    void loginWithoutAccount(const QVariant& body = {}) { deliver(QStringLiteral("loginWithoutAccount"), body); }
    void registerComplete(const QVariant& body = {}) { deliver(QStringLiteral("registerComplete"), body); }
    void openLoginComponent(const QVariant& body = {}) { deliver(QStringLiteral("openLoginComponent"), body); }
    void closeServerVC(const QVariant& body = {}) { deliver(QStringLiteral("closeServerVC"), body); }
    void needOfflineOtherDevice(const QVariant& body = {}) { deliver(QStringLiteral("needOfflineOtherDevice"), body); }
    void jumpAppPage(const QVariant& body = {}) { deliver(QStringLiteral("jumpAppPage"), body); }
    void authComplete(const QVariant& body = {}) { deliver(QStringLiteral("authComplete"), body); }
    void dataUpload(const QVariant& body = {}) { deliver(QStringLiteral("dataUpload"), body); }
    void openCustomerServer(const QVariant& body = {}) { deliver(QStringLiteral("openCustomerServer"), body); }

signals:
    // A message that the page showing now may not send.
    void dropped(const QString& message);

private:
    void deliver(const QString& message, const QVariant& body);

    TrustOfPage m_trust;
    Handler m_handler;
};
