// One of the service's web pages inside an app window: the page in a web view, a thin progress bar
// along its top, a network-error view (with a close button for the customer-service and sign-in
// pages) when a load fails, and the bridge through which the page posts its messages and the app
// answers by calling the page's functions. The sign-in page's close also ends the sign-in session.
#pragma once

#include "LoadFailViews.h"
#include "WebBridge.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <functional>

class AppContext;
class QProgressBar;
class QPushButton;
class QTimer;
class QWebChannel;
class QWebEnginePage;
class QWebEngineView;
class WebBridge;

enum class BaseWebViewSourceType { common, customerServer, login };

class BaseWebViewController : public QWidget {
    Q_OBJECT
public:
    BaseWebViewController(AppContext& context, BaseWebViewSourceType type, QString urlString,
                          QWidget* parent = nullptr);
    ~BaseWebViewController() override;

    static constexpr int LoadTimeoutMs = 20000;
    // A load that has not finished by then shows the error view (tests shorten it).
    void setLoadTimeout(int milliseconds) { m_loadTimeoutMs = milliseconds; }

    QString urlString() const { return m_urlString; }
    BaseWebViewSourceType webSoreceType() const { return m_type; }
    QWebEngineView* webView() const { return m_view; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    CommonNetErrorView* netErrorView() const { return m_netErrorView; }
    QPushButton* closeButton() const { return m_closeButton; }
    WebBridge* bridge() const { return m_bridge; }
    bool isShowingError() const;
    // Who the page showing now is, for the bridge: the service's own page, the outside
    // customer-service page, or anyone else.
    PageTrust pageTrust() const;
    bool pageIsTrusted() const { return pageTrust() == PageTrust::servicePage; }

    // Loads the address (hiding the close button); a text that is not a web address shows the
    // error view.
    void loadUrl(const QString& url);
    void reload();
    // Closes the window that shows the page; a sign-in page also ends the sign-in session.
    void closeWebView();
    // Runs a script in the page; the callback (if any) runs when it has finished.
    void runScript(const QString& script, std::function<void()> done = {});
    // Hands a page message on as the bridge does (for pages that post in other ways and tests).
    void handleScriptMessage(const QString& message, const QVariant& body);

signals:
    // Every page message that was handled (for observers and tests).
    void messageHandled(const QString& message);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUI();
    void updateProgress(int percent);
    void showLoadFailure();
    void handleLoginComplete(const QVariant& body, bool registration);
    void guestLogin();
    void handleAuthComplete();
    void showDeviceOverLimit(const QVariant& body);
    void showNativeToast(const QVariant& body);
    void jumpAppPage(const QVariant& body);
    void dataUpload(const QVariant& body);
    void authenticationInfoScript(const QString& function);

    AppContext& m_ctx;
    BaseWebViewSourceType m_type;
    QString m_urlString;
    QWebEngineView* m_view;
    QWebEnginePage* m_page;
    QWebChannel* m_channel;
    WebBridge* m_bridge;
    QProgressBar* m_progressIndicator;
    QPointer<CommonNetErrorView> m_netErrorView;
    QPushButton* m_closeButton;
    QTimer* m_loadTimer;
    int m_loadTimeoutMs = LoadTimeoutMs;
};
