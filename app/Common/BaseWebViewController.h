// The app's embedded web page: a web view whose page reaches the app through the web channel
// bridge, with the handling of the sign-in and real-name pages' messages.
#pragma once

#include <QVariant>
#include <QWidget>

class AppContext;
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

    QString urlString() const { return m_urlString; }
    BaseWebViewSourceType webSoreceType() const { return m_type; }
    QWebEngineView* webView() const { return m_view; }

    void loadUrl(const QString& url);
    void reload();
    // Whether the page now shown may talk to the app.
    bool pageIsTrusted() const;
    // Runs a script in the page; the callback (if any) runs when it has finished.
    void runScript(const QString& script, std::function<void()> done = {});

signals:
    // Every page message that was handed on (for observers and tests).
    void messageHandled(const QString& message);

private:
    void handleMessage(const QString& message, const QVariant& body);
    void finishSignIn(bool refreshed);
    void closeOwnWindow();

    AppContext& m_ctx;
    BaseWebViewSourceType m_type;
    QString m_urlString;
    QWebEngineView* m_view;
    QWebEnginePage* m_page;
    QWebChannel* m_channel;
    WebBridge* m_bridge;
};
