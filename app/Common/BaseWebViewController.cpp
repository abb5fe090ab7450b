// The page view itself: loading, progress, failures and the window drag strip. The page messages
// are handled in BaseWebViewControllerMessages.cpp. See BaseWebViewController.h.
#include "BaseWebViewController.h"

#include "AppContext.h"
#include "AppImages.h"
#include "LoadFailViews.h"
#include "LoginSession.h"
#include "Network/PageOriginPolicy.h"
#include "Network/TlsTrust.h"
#include "OverlayPlacement.h"
#include "UiHelpers.h"
#include "WebBridge.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSslCertificate>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>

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

// The service's pages expect a browser-like agent: the engine's own with " Safari/537.36" after it.
void setPageAgent()
{
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    const QString suffix = QStringLiteral(" Safari/537.36");
    if (!profile->httpUserAgent().endsWith(suffix)) {
        profile->setHttpUserAgent(profile->httpUserAgent() + suffix);
    }
    profile->setHttpCacheType(QWebEngineProfile::NoCache); // pages always come fresh from the service
}

// A press in the top 30 points of the page moves the window, as the title-less windows have no bar.
class BaseWebView : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched == focusProxy()) {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() == Qt::LeftButton && press->position().y() < 30 && window()->windowHandle()) {
                window()->windowHandle()->startSystemMove();
            }
        }
        return QWebEngineView::eventFilter(watched, event);
    }
    bool event(QEvent* event) override
    {
        // The page's render surface arrives as a child; its presses are watched for the drag.
        if (event->type() == QEvent::ChildPolished && focusProxy()) {
            focusProxy()->installEventFilter(this);
        }
        return QWebEngineView::event(event);
    }
};

// A page that asks for a new window gets its address opened in the browser instead.
class BasePage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage* createWindow(WebWindowType) override
    {
        auto* popup = new QWebEnginePage(profile(), this);
        connect(popup, &QWebEnginePage::urlChanged, popup, [popup](const QUrl& url) {
            Ui::openWebLink(url);
            popup->deleteLater();
        });
        return popup;
    }
};

} // namespace

BaseWebViewController::BaseWebViewController(AppContext& context, BaseWebViewSourceType type, QString urlString,
                                             QWidget* parent)
    : QWidget(parent), m_ctx(context), m_type(type), m_urlString(std::move(urlString)), m_view(new BaseWebView(this)),
      m_page(new BasePage(m_view)), m_channel(new QWebChannel(m_page)),
      m_bridge(new WebBridge([this]() { return pageTrust(); },
                             [this](const QString& message, const QVariant& body) {
                                 // Handled on a later turn, as the page's own call has returned by then.
                                 QPointer<BaseWebViewController> self(this);
                                 QTimer::singleShot(0, this, [self, message, body]() {
                                     if (self) {
                                         self->handleScriptMessage(message, body);
                                     }
                                 });
                             },
                             this)),
      m_progressIndicator(new QProgressBar(this)), m_netErrorView(new CommonNetErrorView(this)),
      m_closeButton(new QPushButton(m_netErrorView)), m_loadTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("BaseWebViewController"));
    trustConfiguredAuthorities(m_ctx.config);
    setPageAgent();
    connect(m_page, &QWebEnginePage::certificateError, m_page, &handleCertificateError);
    m_page->scripts().insert(channelScript());
    m_channel->registerObject(QStringLiteral("bridge"), m_bridge);
    m_page->setWebChannel(m_channel);
    m_page->setBackgroundColor(Qt::transparent);
    m_view->setPage(m_page);
    setupUI();
    if (!m_urlString.isEmpty()) {
        loadUrl(m_urlString);
    }
}

BaseWebViewController::~BaseWebViewController()
{
    m_loadTimer->stop();
    if (m_netErrorView && !m_netErrorView->parent()) {
        delete m_netErrorView.data(); // taken out by its reload button and not shown since
    }
}

void BaseWebViewController::setupUI()
{
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setRange(0, 100);
    m_progressIndicator->setFixedHeight(2);
    m_progressIndicator->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: transparent; } "
                                                      "QProgressBar::chunk { background: rgba(15,186,129,0.87); }"));
    m_progressIndicator->hide();
    m_netErrorView->hide();
    OverlayPlacement::keep(m_netErrorView, &OverlayPlacement::fill); // over the whole page, at any size
    m_closeButton->setIcon(Ui::icon(QStringLiteral("btn_loginVC_close")));
    m_closeButton->setIconSize(QSize(16, 16));
    m_closeButton->setFlat(true);
    m_closeButton->setFixedSize(16, 16);
    m_closeButton->move(20, 20);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_closeButton->setToolTip(QStringLiteral("关闭"));
    m_closeButton->hide();
    connect(m_closeButton, &QPushButton::clicked, this, &BaseWebViewController::closeWebView);
    QPointer<BaseWebViewController> self(this);
    m_netErrorView->refreshBlock = [self]() {
        if (self) {
            self->reload();
        }
    };
    m_loadTimer->setSingleShot(true);
    connect(m_loadTimer, &QTimer::timeout, this, [this]() {
        qCWarning(lcWeb) << "page did not load in time:" << m_urlString;
        m_page->triggerAction(QWebEnginePage::Stop);
        showLoadFailure();
    });
    connect(m_page, &QWebEnginePage::loadProgress, this, &BaseWebViewController::updateProgress);
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            m_loadTimer->stop();
        } else if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) {
            m_loadTimer->stop(); // a cancelled load is no failure
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() != -3) {
            qCWarning(lcWeb) << "page failed to load:" << info.url().toString() << info.errorString();
            m_loadTimer->stop();
            showLoadFailure();
        }
    });
}

void BaseWebViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
    m_progressIndicator->setGeometry(0, 0, width(), 2);
}

PageTrust BaseWebViewController::pageTrust() const
{
    const QUrl page = m_page->url();
    if (PageOriginPolicy::isTrustedPage(page, m_ctx.config.webHost)) {
        return PageTrust::servicePage;
    }
    const QUrl service(m_ctx.config.customerServicePage);
    if (m_type == BaseWebViewSourceType::customerServer &&
        PageOriginPolicy::isTrustedPage(page, service.scheme() + QStringLiteral("://") + service.authority())) {
        return PageTrust::customerService;
    }
    return PageTrust::none;
}

bool BaseWebViewController::isShowingError() const
{
    return m_netErrorView && m_netErrorView->parent() == this && m_netErrorView->isVisibleTo(this);
}

void BaseWebViewController::loadUrl(const QString& url)
{
    m_closeButton->hide();
    m_urlString = url;
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        qCWarning(lcWeb) << "not a web address:" << url;
        showLoadFailure();
        return;
    }
    m_view->show();
    m_view->load(address);
    m_loadTimer->start(m_loadTimeoutMs);
}

void BaseWebViewController::reload()
{
    loadUrl(m_urlString);
}

void BaseWebViewController::updateProgress(int percent)
{
    // The progress of a page that failed (it may still come from the engine after the failure
    // was shown) stays out of sight with that page: the bar would lie in the error view's corners.
    if (isShowingError()) {
        m_progressIndicator->hide();
        return;
    }
    if (percent < 100) {
        m_progressIndicator->show();
        m_progressIndicator->setValue(percent);
        return;
    }
    m_progressIndicator->setValue(100);
    QPointer<BaseWebViewController> self(this);
    QTimer::singleShot(500, this, [self]() {
        if (self) {
            self->m_progressIndicator->hide();
            if (!self->isShowingError()) {
                self->m_view->show(); // a failed page stays hidden under the error view
            }
        }
    });
}

void BaseWebViewController::showLoadFailure()
{
    if (!m_netErrorView) {
        return;
    }
    // The failed page and its progress bar go out of sight: the error view's rounded corners leave
    // the window's own corners clear, and nothing of the page may show there. A new load shows the
    // page again.
    m_view->hide();
    m_progressIndicator->hide();
    // The error view takes itself out when its reload button is pressed; it is put back on top.
    m_netErrorView->setParent(this);
    m_netErrorView->raise();
    m_netErrorView->show();
    m_closeButton->setVisible(m_type != BaseWebViewSourceType::common);
}

void BaseWebViewController::closeWebView()
{
    if (QWidget* top = window(); top && top != this) {
        top->close();
    } else {
        close();
    }
    if (m_type == BaseWebViewSourceType::login && LoginSession::isSet()) {
        LoginSession::clear();
    }
}

void BaseWebViewController::runScript(const QString& script, std::function<void()> done)
{
    m_page->runJavaScript(script, [done = std::move(done)](const QVariant&) {
        if (done) {
            done();
        }
    });
}
