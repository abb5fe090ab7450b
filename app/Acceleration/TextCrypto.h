// The ciphers the service's formats use: AES-128-ECB with PKCS#7 over hexadecimal text (client
// configuration, proxy password), AES-128-CBC with PKCS#7 (app log lines), and MD5 hex digests.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace TextCrypto {

// The receiver read as hexadecimal digits, decrypted with AES-128-ECB and PKCS#7 padding under the
// first 16 bytes of the key text's UTF-8 form (zero-filled when shorter), read as UTF-8 text.
// Nothing when the hex, the padding or the UTF-8 is bad.
std::optional<QString> aes128DecryptWithKey(const QString& hexCipherText, const QString& keyText);
// The inverse, for tests and peers: lower-case hex of the ciphertext.
QString aes128EncryptWithKey(const QString& plainText, const QString& keyText);

// AES-128-CBC with PKCS#7 padding; nothing when the key or IV is not 16 bytes long.
std::optional<QByteArray> aes128CbcEncrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv);

// Lower-case hexadecimal MD5 digest (32 characters) of the text's UTF-8 bytes.
QString md5Hex(const QString& text);

} // namespace TextCrypto
