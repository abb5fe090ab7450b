// One app per user and data folder: the first launch listens on a local socket; a later launch
// finds it, asks it to bring its window forward, and ends. The socket lives in the user's own
// runtime folder ($XDG_RUNTIME_DIR, which only the user may enter), and each end checks by the
// kernel's peer credentials that the other runs as the same user: no other user can pose as the
// running app, nor ask it for anything.
#pragma once

#include <QObject>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString path, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path for a data folder: in $XDG_RUNTIME_DIR when it is a folder of this user's
    // that nobody else may enter, else in a folder "Corvane-<uid>" of the temporary folder made so;
    // empty when neither can be had (someone else owns that folder).
    static QString nameFor(const QString& dataPath);
    // True when this process is now the one app; false when another took the request to come
    // forward (this one should end).
    bool claim();

signals:
    // A later launch asked this one to come forward.
    void activationRequested();

private:
    bool notifyRunning();

    QString m_name;
    QLocalServer* m_server = nullptr;
};
