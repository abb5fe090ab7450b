// Where the app keeps its secrets (the login credential, the device code): a seam so that the
// account code does not know which keyring holds them.
#pragma once

#include <QString>
#include <optional>

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored text, or nothing when the key has no entry or the keyring cannot be read.
    virtual std::optional<QString> read(const QString& key) = 0;
    // True when the keyring holds the value afterwards.
    virtual bool write(const QString& key, const QString& value) = 0;
    // True when the key has no entry afterwards.
    virtual bool remove(const QString& key) = 0;
};
