// The app's network sessions: every exchange of one ends within its time-out (an answer that
// stops coming fails as any other failure), and the sessions alive can be listed (for the tests
// that look at every request on its way).
#pragma once

#include <QList>
#include <QNetworkAccessManager>

class AppNetworkSession : public QNetworkAccessManager {
    Q_OBJECT
public:
    // What a silent exchange waits at most, as the web API client's requests.
    static constexpr int DefaultTimeoutMs = 20000;

    explicit AppNetworkSession(int timeoutMs = DefaultTimeoutMs, QObject* parent = nullptr);
    ~AppNetworkSession() override;

    // Every session alive now.
    static QList<AppNetworkSession*> live();
    // The exchanges of this session on their way now.
    QList<QNetworkReply*> inFlight() const;
};
