// What the test web API hands the application screen to fill it (header only): supported
// applications, each with its own icon, named "应用0", "应用1", and so on, none of them installed.
#pragma once

#include <QJsonArray>
#include <QJsonObject>

inline QJsonArray supportedApplications(int count)
{
    QJsonArray apps;
    for (int i = 0; i < count; ++i) {
        apps.append(QJsonObject{{"app_icon", QStringLiteral("/img/app/%1.png").arg(i)},
                                {"app_name", QStringLiteral("应用%1").arg(i)},
                                {"app_package_name", QStringLiteral("org.example.none%1").arg(i)}});
    }
    return apps;
}
