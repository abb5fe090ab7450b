// See WebBridge.h.
#include "WebBridge.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBridge, "corvane.webbridge")

WebBridge::WebBridge(Gate trusted, Handler handler, QObject* parent)
    : QObject(parent), m_trusted(std::move(trusted)), m_handler(std::move(handler))
{
}

void WebBridge::deliver(const QString& message, const QVariant& body)
{
    if (!m_trusted()) {
        qCWarning(lcBridge).noquote() << "dropped page message" << message << "from a page outside the web-page host";
        return;
    }
    m_handler(message, body);
}
