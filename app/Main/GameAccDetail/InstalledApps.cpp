// See InstalledApps.h.
#include "InstalledApps.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace InstalledApps {

// Looks up an application's desktop entry by identifier and starts the command found in it.
// openApp goes through desktopEntry, which checks the name before touching the disk, then reads
// the entry's Exec line, and execArguments splits it into program and arguments.
std::optional<QString> desktopEntry(const QString& identifier)
{
    // An identifier names a file: nothing that could leave the applications folders.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9._-]+$"));
    // The pattern admits no slash, and the leading dot is refused separately because names such as
    // ".." would match it.
    if (!safe.match(identifier).hasMatch() || identifier.startsWith(QLatin1Char('.'))) {
        return std::nullopt;
    }
    const QString path =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, identifier + QStringLiteral(".desktop"));
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

bool isAppInstalled(const QString& identifier)
{
    return desktopEntry(identifier).has_value();
}

QStringList execArguments(const QString& execLine)
{
    QStringList arguments;
    for (const QString& argument : QProcess::splitCommand(execLine)) {
        // Drops arguments that are just a percent sign and one character: "app --open %U" becomes
        // "app" and "--open". A code inside a longer argument stays.
        if (argument.size() == 2 && argument.startsWith(QLatin1Char('%'))) {
            continue;
        }
        arguments.append(argument);
    }
    return arguments;
}

bool openApp(const QString& identifier)
{
    const std::optional<QString> entry = desktopEntry(identifier);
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
            // Other groups, such as desktop actions, can have Exec lines of their own, so only
            // those under this heading count.
            inEntry = line == QStringLiteral("[Desktop Entry]");
        } else if (inEntry && line.startsWith(QStringLiteral("Exec="))) {
            exec = line.mid(5);
            break;
        }
    }
    QStringList arguments = execArguments(exec);
    // Empty when no Exec line was found or it held only field codes; takeFirst needs at least one
    // entry.
    if (arguments.isEmpty()) {
        return false;
    }
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments);
}

} // namespace InstalledApps
