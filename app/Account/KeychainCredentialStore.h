// The credential store on the desktop's keyring (Secret Service through qtkeychain). Each call waits
// for its keyring job in a local event loop, so callers read and write as if it were synchronous.
// The wait ends: a keyring that does not finish a job within the time-out counts as one that
// failed it (nothing read, nothing written).
#pragma once

#include "CredentialStore.h"

class KeychainCredentialStore : public CredentialStore {
public:
    // Long enough for a person to unlock the keyring when it asks.
    static constexpr int DefaultTimeoutMs = 60000;

    explicit KeychainCredentialStore(QString service, int timeoutMs = DefaultTimeoutMs);

    // CredentialStore
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

private:
    QString m_service;
    int m_timeoutMs;
};
