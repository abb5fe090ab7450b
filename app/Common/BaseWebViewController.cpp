// See BaseWebViewController.h.
#include "BaseWebViewController.h"

#include "AppContext.h"
#include "KVProgressHUD.h"
#include "LoginSession.h"
#include "Main/Login/Windows/DeviceOverLimitWindowController.h"
#include "Network/PageOriginPolicy.h"
#include "Network/TlsTrust.h"
#include "WJToastView.h"
#include "WebBridge.h"

#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

Q_LOGGING_CATEGORY(lcWeb, "corvane.web")

namespace {

// The page's certificate is accepted past the browser's own store only when its chain verifies, for
// the page's host, against the authorities the app trusts (the configured ones included).
void handleCertificateError(QWebEngineCertificateError error)
{
    const QList<QSslError> problems = QSslCertificate::verify(error.certificateChain(), error.url().host());
    if (problems.isEmpty()) {
        error.acceptCertificate();
        return;
    }
    qCWarning(lcWeb) << "refused the certificate of" << error.url().host() << problems.first().errorString();
    error.rejectCertificate();
}

void trustConfiguredAuthorities(const AppConfig& config)
{
    QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> wanted = appSslConfiguration(config).caCertificates();
    const QList<QSslCertificate> present = defaults.caCertificates();
    QList<QSslCertificate> missing;
    for (const QSslCertificate& certificate : wanted) {
        if (!present.contains(certificate)) {
            missing.append(certificate);
        }
    }
    if (!missing.isEmpty()) {
        defaults.addCaCertificates(missing);
        QSslConfiguration::setDefaultConfiguration(defaults);
    }
}

QWebEngineScript channelScript()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    file.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setName(QStringLiteral("qwebchannel"));
    script.setSourceCode(QString::fromUtf8(file.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

BaseWebViewController::BaseWebViewController(AppContext& context, BaseWebViewSourceType type, QString urlString,
                                             QWidget* parent)
    : QWidget(parent), m_ctx(context), m_type(type), m_urlString(std::move(urlString)),
      m_view(new QWebEngineView(this)), m_page(new QWebEnginePage(m_view)), m_channel(new QWebChannel(m_page)),
      m_bridge(new WebBridge([this]() { return pageIsTrusted(); },
                             [this](const QString& message, const QVariant& body) { handleMessage(message, body); },
                             this))
{
    trustConfiguredAuthorities(m_ctx.config);
    connect(m_page, &QWebEnginePage::certificateError, m_page, &handleCertificateError);
    m_page->scripts().insert(channelScript());
    m_channel->registerObject(QStringLiteral("bridge"), m_bridge);
    m_page->setWebChannel(m_channel);
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    if (!m_urlString.isEmpty()) {
        loadUrl(m_urlString);
    }
}

void BaseWebViewController::loadUrl(const QString& url)
{
    m_urlString = url;
    m_view->load(QUrl(url));
}

void BaseWebViewController::reload()
{
    loadUrl(m_urlString);
}

bool BaseWebViewController::pageIsTrusted() const
{
    return PageOriginPolicy::isTrustedPage(m_page->url(), m_ctx.config.webHost);
}

void BaseWebViewController::runScript(const QString& script, std::function<void()> done)
{
    m_page->runJavaScript(script, [done = std::move(done)](const QVariant&) {
        if (done) {
            done();
        }
    });
}

void BaseWebViewController::closeOwnWindow()
{
    if (QWidget* top = window(); top && top != this) {
        top->close();
    } else {
        close();
    }
}

void BaseWebViewController::finishSignIn(bool refreshed)
{
    KVProgressHUD::dismissView();
    if (!refreshed) {
        WJToastView::show(tr("刷新用户信息失败"));
        return;
    }
    closeOwnWindow();
    if (m_type == BaseWebViewSourceType::login && LoginSession::isSet()) {
        LoginSession::clear();
    }
    m_ctx.users.postLoginStateChange();
    WJToastView::show(tr("登录成功"));
}

void BaseWebViewController::handleMessage(const QString& message, const QVariant& body)
{
    const QJsonObject object = QJsonObject::fromVariantMap(body.toMap());
    emit messageHandled(message);
    if (message == QLatin1String("loginComplete") || message == QLatin1String("registerComplete")) {
        KVProgressHUD::showLoading(tr("获取用户信息中..."));
        m_ctx.users.signInWithCredential(object.value(QStringLiteral("login_credential")).toString(),
                                         [this](bool refreshed) { finishSignIn(refreshed); });
    } else if (message == QLatin1String("loginWithoutAccount")) {
        KVProgressHUD::showLoading(tr("正在登录"));
        m_ctx.users.guestLogin([this](bool accepted) {
            KVProgressHUD::dismissView();
            if (accepted) {
                runScript(QStringLiteral("loginSuccessCallBack()"));
            } else {
                KVProgressHUD::showError(tr("游客登录失败"));
            }
        });
    } else if (message == QLatin1String("needOfflineOtherDevice")) {
        const DeviceOverLimitModel model = DeviceOverLimitModel::fromJson(object);
        if (!model.member_name.isEmpty() && !model.data.isEmpty()) {
            DeviceOverLimitWindowController::open(
                model, [this](const DeviceOverLimitModel& m, const DeviceOverLimitDeviceModel& device) {
                    m_ctx.users.kickDevice(m, device);
                });
        }
    } else if (message == QLatin1String("closeLoginWindow") || message == QLatin1String("closeWeb")) {
        closeOwnWindow();
        if (m_type == BaseWebViewSourceType::login && LoginSession::isSet()) {
            LoginSession::clear();
        }
    } else if (message == QLatin1String("authComplete")) {
        closeOwnWindow();
        if (m_type == BaseWebViewSourceType::login && LoginSession::isSet()) {
            LoginSession::clear();
        }
        WJToastView::show(tr("认证成功"));
        m_ctx.users.requestRealNameInfo();
    }
}
