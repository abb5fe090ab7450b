// See WebBridge.h.
#include "WebBridge.h"

#include <QLoggingCategory>

// Each page message passes one gate: the slots in the header hand their name and body to deliver,
// which asks the trust callback about the page, checks the name with allows, and then either runs
// the handler or logs the message and signals the drop. The trust is asked anew for each message
// and not kept, so a change of page counts from the next message on.
Q_LOGGING_CATEGORY(lcBridge, "corvane.webbridge")

WebBridge::WebBridge(TrustOfPage trust, Handler handler, QObject* parent)
    : QObject(parent), m_trust(std::move(trust)), m_handler(std::move(handler))
{
}

const QStringList& WebBridge::methods()
{
    static const QStringList names{QStringLiteral("showNativeToast"),
                                   QStringLiteral("getAuthenticationInfo"),
                                   QStringLiteral("closeWeb"),
                                   QStringLiteral("closeLoginWindow"),
                                   QStringLiteral("loginComplete"),
                                   QStringLiteral("getCustomUserAgent"),
                                   QStringLiteral("loginWithoutAccount"),
                                   QStringLiteral("registerComplete"),
                                   QStringLiteral("openLoginComponent"),
                                   QStringLiteral("closeServerVC"),
                                   QStringLiteral("needOfflineOtherDevice"),
                                   QStringLiteral("jumpAppPage"),
                                   QStringLiteral("authComplete"),
                                   QStringLiteral("dataUpload"),
                                   QStringLiteral("openCustomerServer")};
    return names;
}

bool WebBridge::allows(PageTrust trust, const QString& message)
{
    // Even a service page is held to the listed names: a new slot whose name is missing from
    // methods() would be dropped.
    switch (trust) {
    case PageTrust::servicePage:
        return methods().contains(message);
    case PageTrust::customerService:
        return message == QLatin1String("closeWeb") || message == QLatin1String("closeServerVC") ||
               message == QLatin1String("showNativeToast");
    case PageTrust::none:
        return false;
    }
    // Reached only by a value outside the enum, which is refused like an untrusted page.
    return false;
}

// Both callbacks must be set, since calling an empty std::function throws.
void WebBridge::deliver(const QString& message, const QVariant& body)
{
    if (!allows(m_trust(), message)) {
        qCWarning(lcBridge).noquote() << "dropped page message" << message << "from a page not allowed to send it";
        emit dropped(message);
        return;
    }
    m_handler(message, body);
}
