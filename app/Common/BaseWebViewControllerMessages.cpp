// The page messages of BaseWebViewController and the app's answers into the page (see
// BaseWebViewController.h and WebBridge.h for who may send which).
#include "AppContext.h"
#include "AuthenticationInfo.h"
#include "BaseWebViewController.h"
#include "CustomerServerWindowController.h"
#include "KVProgressHUD.h"
#include "Main/Login/Windows/DeviceOverLimitWindowController.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Network/JsonValue.h"
#include "UiHelpers.h"
#include "WJToastView.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

namespace {

// A body that the page sent as an object, or as the JSON text of one.
QJsonObject objectOf(const QVariant& body)
{
    // Text is parsed as JSON; anything else goes through toMap(), which gives an empty object for
    // a body that is not a map.
    if (body.typeId() == QMetaType::QString) {
        return Json::objectFromText(body.toString().toUtf8());
    }
    return QJsonObject::fromVariantMap(body.toMap());
}

} // namespace

// Picks the handler by the exact message name and passes the body on unchecked, so each handler
// tests the shape it needs. The bridge's callback calls this on a later event-loop turn, which
// lets a handler close the window without the page's own call still being on the stack.
void BaseWebViewController::handleScriptMessage(const QString& message, const QVariant& body)
{
    if (message == QLatin1String("showNativeToast")) {
        showNativeToast(body);
    } else if (message == QLatin1String("getAuthenticationInfo")) {
        authenticationInfoScript(QStringLiteral("setAuthenticationInfo"));
    } else if (message == QLatin1String("closeWeb") || message == QLatin1String("closeLoginWindow") ||
               message == QLatin1String("closeServerVC")) {
        closeWebView();
    } else if (message == QLatin1String("loginComplete")) {
        handleLoginComplete(body, false);
    } else if (message == QLatin1String("registerComplete")) {
        handleLoginComplete(body, true);
    } else if (message == QLatin1String("getCustomUserAgent")) {
        runScript(AuthenticationInfo::userAgentCall(m_ctx.tool.userAgent()));
    } else if (message == QLatin1String("loginWithoutAccount")) {
        guestLogin();
    } else if (message == QLatin1String("openLoginComponent")) {
        LoginWindowController::showLogin(m_ctx);
    } else if (message == QLatin1String("needOfflineOtherDevice")) {
        showDeviceOverLimit(body);
    } else if (message == QLatin1String("jumpAppPage")) {
        jumpAppPage(body);
    } else if (message == QLatin1String("authComplete")) {
        handleAuthComplete();
    } else if (message == QLatin1String("dataUpload")) {
        dataUpload(body);
    } else if (message == QLatin1String("openCustomerServer")) {
        CustomerServerWindowController::shared(m_ctx).showWindow();
    } else {
        // An unknown name leaves here, so no signal is sent for it.
        return;
    }
    // Sent once the handler returns, which means neither that the body was accepted nor that a
    // sign-in or a delayed window has finished.
    emit messageHandled(message);
}

void BaseWebViewController::authenticationInfoScript(const QString& function)
{
    // The document is built at the moment of the call, so a page that asks again after a sign-in
    // gets the new user's values.
    runScript(AuthenticationInfo::call(function, AuthenticationInfo::document(m_ctx)));
}

void BaseWebViewController::showNativeToast(const QVariant& body)
{
    // Only JSON text is taken here; a body sent as an object is ignored. The text
    // {"msgStr":"Saved"} shows "Saved", while a missing or non-text msgStr shows the fallback.
    if (body.typeId() != QMetaType::QString) {
        return;
    }
    const QJsonValue text = Json::objectFromText(body.toString().toUtf8()).value(QStringLiteral("msgStr"));
    WJToastView::show(text.isString() ? text.toString() : QStringLiteral("未知错误"));
}

void BaseWebViewController::handleLoginComplete(const QVariant& body, bool registration)
{
    const QJsonValue credential = QJsonObject::fromVariantMap(body.toMap()).value(QStringLiteral("login_credential"));
    // The body must have arrived as an object, not as JSON text, and the credential must be a
    // string. An empty string still passes this test.
    if (body.typeId() != QMetaType::QVariantMap || !credential.isString()) {
        return;
    }
    KVProgressHUD::showLoading(QStringLiteral("获取用户信息中..."), this);
    // The sign-in answer can come after this view is gone. The guarded pointer covers the view,
    // and the context is captured on its own so that the rest of the callback does not need the
    // view.
    QPointer<BaseWebViewController> self(this);
    AppContext* context = &m_ctx;
    m_ctx.users.signInWithCredential(credential.toString(), [self, context, registration](bool refreshed) {
        KVProgressHUD::dismissOver(self.data());
        // Null for a registration, and also when the view no longer exists; only the failure toast
        // uses it.
        QWidget* host = registration ? nullptr : self.data();
        if (!refreshed) {
            WJToastView::show(QStringLiteral("刷新用户信息失败"), {}, Qt::white, host);
            return;
        }
        // The window closes before the state change is posted, and for a sign-in page that also
        // clears the sign-in session. After this the callback uses only the context and the
        // registration flag.
        if (self) {
            self->closeWebView();
        }
        context->users.postLoginStateChange();
        // The page's window has closed: the toast goes to the main window.
        WJToastView::show(registration ? QStringLiteral("注册成功") : QStringLiteral("登录成功"));
    });
}

void BaseWebViewController::guestLogin()
{
    KVProgressHUD::showLoading(QStringLiteral("正在登录"), this);
    QPointer<BaseWebViewController> self(this);
    // Unlike the account sign-in, success does not close the page here: it gets the fresh
    // authentication document through loginSuccessCallBack. On failure the error replaces the
    // loading display and the page is told nothing.
    m_ctx.users.guestLogin([self](bool accepted) {
        if (!accepted) {
            KVProgressHUD::showError(QStringLiteral("游客登录失败"), self.data());
            return;
        }
        KVProgressHUD::dismissOver(self.data());
        if (self) {
            self->authenticationInfoScript(QStringLiteral("loginSuccessCallBack"));
        }
    });
}

void BaseWebViewController::handleAuthComplete()
{
    // Goes through the common close path, so on a sign-in page this ends the sign-in session as
    // well.
    closeWebView();
    WJToastView::show(QStringLiteral("认证成功"));
    m_ctx.users.requestRealNameInfo();
}

void BaseWebViewController::showDeviceOverLimit(const QVariant& body)
{
    closeWebView();
    // The body is turned into a value the timer can own, as the view may be gone when the delay
    // ends.
    const QJsonObject document = QJsonObject::fromVariantMap(body.toMap());
    AppContext* context = &m_ctx;
    // Tied to the users object rather than to this view, so closing the page does not cancel the
    // step, while the end of the users object does.
    QTimer::singleShot(500, &context->users, [context, document]() {
        const DeviceOverLimitModel model = DeviceOverLimitModel::fromJson(document);
        // Without a member name or any listed device there is nothing to choose from, so no window
        // opens.
        if (model.member_name.isEmpty() || model.data.isEmpty()) {
            return;
        }
        DeviceOverLimitWindowController::open(
            model, [context](const DeviceOverLimitModel& m, const DeviceOverLimitDeviceModel& device) {
                // Runs when the window reports a device, long after this method has returned; it
                // relies on the context still existing then.
                context->users.kickDevice(m, device);
            });
    });
}

void BaseWebViewController::jumpAppPage(const QVariant& body)
{
    const QJsonObject page = objectOf(body);
    // Only redirect type 3 is acted on; any other number ends here without a message to the page.
    if (Json::intValue(page.value(QStringLiteral("redirect_type"))) != 3) {
        return;
    }
    QString target = Json::stringValue(page.value(QStringLiteral("redirect_target")));
    // Removes every space, inner ones included, so "/a b" becomes "/ab". A target made only of
    // spaces ends up empty and is dropped below.
    target.remove(QLatin1Char(' '));
    if (!target.isEmpty()) {
        Ui::openWebLink(target); // web addresses only: a page cannot start local programs
    }
}

void BaseWebViewController::dataUpload(const QVariant& body)
{
    // JSON text is not parsed here, unlike in jumpAppPage: it gives an empty object, whose missing
    // key then ends the method.
    const QJsonObject event = QJsonObject::fromVariantMap(body.toMap());
    const QJsonValue key = event.value(QStringLiteral("key"));
    if (!key.isString()) {
        return;
    }
    // The key is passed on as it came, even when empty; only its type was checked.
    m_ctx.reports.reportActionEvent(key.toString(), Json::dictionaryValue(event.value(QStringLiteral("param"))));
}
