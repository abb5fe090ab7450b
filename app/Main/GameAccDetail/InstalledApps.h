// Finds and opens the desktop application of an identifier (a game's or a supported application's
// package name). On Linux an application is known by its desktop entry: "<identifier>.desktop" in
// the applications folders of the XDG data directories. Opening runs its Exec line with the field
// codes left out, as an argument vector (never through a shell).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace InstalledApps {

// The desktop entry's path, none when no such application is installed.
std::optional<QString> desktopEntry(const QString& identifier);
bool isAppInstalled(const QString& identifier);
// The command of an Exec line: its arguments with field codes (%f, %U, ...) dropped.
QStringList execArguments(const QString& execLine);
// Starts the application; false when none is installed or it could not be started.
bool openApp(const QString& identifier);

} // namespace InstalledApps
