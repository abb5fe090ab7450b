// OpenSSL EVP implementations of the app's ciphers; see TextCrypto.h.
#include "TextCrypto.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <memory>
#include <openssl/evp.h>

namespace TextCrypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray keyBytes(const QString& keyText)
{
    QByteArray key = keyText.toUtf8().left(16);
    key.append(QByteArray(16 - key.size(), '\0'));
    return key;
}

std::optional<QByteArray> run(const EVP_CIPHER* cipher, bool encrypt, const QByteArray& input, const QByteArray& key,
                              const QByteArray& iv)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) {
        return std::nullopt;
    }
    const auto* keyData = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* ivData = iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), cipher, nullptr, keyData, ivData, encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    QByteArray output(input.size() + EVP_CIPHER_block_size(cipher), '\0');
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    output.resize(written + finalWritten);
    return output;
}

bool isHex(const QString& text)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    for (const QChar c : text) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F')))) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<QString> aes128DecryptWithKey(const QString& hexCipherText, const QString& keyText)
{
    if (hexCipherText.isEmpty() || !isHex(hexCipherText)) {
        return std::nullopt;
    }
    const QByteArray cipher = QByteArray::fromHex(hexCipherText.toLatin1());
    const std::optional<QByteArray> plain = run(EVP_aes_128_ecb(), false, cipher, keyBytes(keyText), {});
    if (!plain) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(*plain);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QString aes128EncryptWithKey(const QString& plainText, const QString& keyText)
{
    const std::optional<QByteArray> cipher = run(EVP_aes_128_ecb(), true, plainText.toUtf8(), keyBytes(keyText), {});
    return cipher ? QString::fromLatin1(cipher->toHex()) : QString();
}

std::optional<QByteArray> aes128CbcEncrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv)
{
    if (key.size() != 16 || iv.size() != 16) {
        return std::nullopt;
    }
    return run(EVP_aes_128_cbc(), true, plain, key, iv);
}

QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace TextCrypto
