// Drives the scripted helper stand-in (server/helper_standin.py) from a Qt test: its service
// channel on a socket and its message folder, both in a folder of the test's own, plus the files
// that make the helper count as installed (the app's copy, the install script and the installed
// binary and units below an install root).
#pragma once

#include "PeerProcess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

struct AppConfig;

class HelperStandIn {
public:
    HelperStandIn();

    bool ok() const { return m_ok; }
    QString socketPath() const { return m_dir.path() + QStringLiteral("/helper.sock"); }
    // The app-group folder; the stand-in's messages live in its "kProxyConfigHelperMessage".
    QString appGroupPath() const { return m_dir.path() + QStringLiteral("/group"); }
    QString installRoot() const { return m_dir.path() + QStringLiteral("/root"); }
    // Points the configuration at the stand-in, with the built helper as the app's copy.
    void configure(AppConfig& config) const;
    // Puts the helper binary and its units below the install root (what the install script does).
    bool markInstalled() const;
    // Takes them away again; the install root itself stays (root's, as the install script asks).
    bool markNotInstalled() const;

    void set(const QString& key, const QJsonValue& value);
    void message(const QString& identifier, const QJsonValue& value);
    QJsonArray calls();
    QJsonArray callsOf(const QString& method);
    void drop();
    // Bytes to every client as they are (frames of the helper's own or not).
    void raw(const QByteArray& bytes);
    void clear();

private:
    QTemporaryDir m_dir;
    PeerProcess m_peer;
    bool m_ok = false;
};
