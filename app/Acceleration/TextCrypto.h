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
// The inverse: upper-case hex of the ciphertext; empty on a cipher error.
QString aes128EncryptWithKey(const QString& plainText, const QString& keyText);

// AES-128-CBC without padding, the IV being the key's 16 bytes (the split-flow rules' form). The
// text's UTF-8 bytes get 1 to 16 zero bytes (16 when already a multiple of 16); the result is
// Base64 without line breaks. Empty on a cipher error.
QString aes128EncryptNoPadding(const QString& plainText, const QString& keyText);
// The inverse: strict Base64 (any character outside the alphabet gives an empty input), decrypted,
// read as UTF-8, NUL characters stripped from both ends. Nothing when the cipher text is no whole
// number of blocks or the text is not UTF-8.
std::optional<QString> aes128DecryptNoPadding(const QString& base64Text, const QString& keyText);

// Two upper-case hex digits per byte.
QString hexStringFromData(const QByteArray& data);
// Lenient hex reader: blanks skipped, a character that is no hex digit counts as 0, a last lone
// digit is the high half of a byte ("abc" gives 0xAB 0xC0).
QByteArray dataForHexString(const QString& text);
// The text without every character that is neither an ASCII letter nor an ASCII digit.
QString removeNotWordNumberCharacters(const QString& text);

// AES-128-CBC with PKCS#7 padding; nothing when the key or IV is not 16 bytes long.
std::optional<QByteArray> aes128CbcEncrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv);

// Lower-case hexadecimal MD5 digest (32 characters) of the text's UTF-8 bytes.
QString md5Hex(const QString& text);

} // namespace TextCrypto
