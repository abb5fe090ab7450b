// Keeps pictures of screens as test artefacts: each in $CORVANE_SCREENSHOTS, or in "screenshots"
// under the test's working folder. Header only (widgets).
#pragma once

#include <QDir>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QWidget>

inline bool saveScreenshot(QWidget* widget, const QString& name)
{
    QString folder = QProcessEnvironment::systemEnvironment().value(QStringLiteral("CORVANE_SCREENSHOTS"));
    if (folder.isEmpty()) {
        folder = QDir::currentPath() + QStringLiteral("/screenshots");
    }
    QDir().mkpath(folder);
    return widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
