// The credential store on the desktop's keyring (Secret Service through qtkeychain). Each call waits
// for its keyring job in a local event loop, so callers read and write as if it were synchronous.
#pragma once

#include "CredentialStore.h"

class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service);

    // CredentialStore
    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

private:
    QString m_service;
};
