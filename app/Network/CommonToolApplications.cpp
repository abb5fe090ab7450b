// Other installed applications (games, supported applications), by their identifier; see
// CommonTool.h. On Linux an application is known by its desktop entry: "<identifier>.desktop" in
// the applications folders of the XDG data directories. Opening runs the entry's Exec line with the
// field codes left out, as an argument vector (never through a shell).
#include "CommonTool.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

std::optional<QString> CommonTool::desktopEntry(const QString& appId)
{
    // An identifier names a file: nothing that could leave the applications folders.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!safe.match(appId).hasMatch() || appId.startsWith(QLatin1Char('.'))) {
        return std::nullopt;
    }
    const QString path =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, appId + QStringLiteral(".desktop"));
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

QStringList CommonTool::execArguments(const QString& execLine)
{
    QStringList arguments;
    for (const QString& argument : QProcess::splitCommand(execLine)) {
        if (argument.size() == 2 && argument.startsWith(QLatin1Char('%'))) {
            continue; // a field code (%f, %U, ...): no files or addresses are handed over
        }
        arguments.append(argument);
    }
    return arguments;
}

bool CommonTool::isAppInstalled(const QString& appId)
{
    return desktopEntry(appId).has_value();
}

bool CommonTool::openApp(const QString& appId)
{
    const std::optional<QString> entry = desktopEntry(appId);
    if (!entry) {
        return false;
    }
    QFile file(*entry);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return false;
    }
    QString exec;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
        } else if (inEntry && line.startsWith(QStringLiteral("Exec="))) {
            exec = line.mid(5);
            break;
        }
    }
    QStringList arguments = execArguments(exec);
    if (arguments.isEmpty()) {
        return false;
    }
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments);
}
