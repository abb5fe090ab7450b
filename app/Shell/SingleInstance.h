// One app per user and data folder: the first launch listens on a local socket; a later launch
// finds it, asks it to bring its window forward, and ends.
#pragma once

#include <QObject>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket name for a data folder (per user: the name carries the user id).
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
