// See TlsTrust.h.
#include "TlsTrust.h"

#include <QLoggingCategory>
#include <QSslCertificate>

// Starts from Qt's default configuration and adds the PEM certificates of the configured file. If
// none can be read, a warning is logged and the defaults remain.
QSslConfiguration appSslConfiguration(const AppConfig& config)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!config.extraCaFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(config.extraCaFile, QSsl::Pem);
        if (authorities.isEmpty()) {
            qWarning() << "no certificate authority read from" << config.extraCaFile;
        }
        ssl.addCaCertificates(authorities);
    }
    return ssl;
}
