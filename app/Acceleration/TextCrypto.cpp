// OpenSSL EVP implementations of the app's ciphers; see TextCrypto.h.
#include "TextCrypto.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <memory>
#include <openssl/evp.h>

// Encrypts and decrypts texts with AES-128 and converts between bytes, hex digits and text. The
// ciphers share run(), which does the OpenSSL calls; the functions that take a key as text first
// bring it to 16 bytes with keyBytes(). One pair uses ECB with standard padding and hex text, the
// other CBC with zero fill and Base64 text, so a text must be decrypted by the partner of the
// function that made it. A failure shows as nothing or as an empty string, and no state is kept
// between calls.
Q_LOGGING_CATEGORY(lcTextCrypto, "corvane.crypto")

namespace TextCrypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray keyBytes(const QString& keyText)
{
    // Counts UTF-8 bytes, not characters: "abc" becomes 3 bytes and 13 zeros, while a longer key
    // counts only up to its 16th byte and may be cut inside a character.
    QByteArray key = keyText.toUtf8().left(16);
    key.append(QByteArray(16 - key.size(), '\0'));
    return key;
}

// The key must have 16 bytes and the IV 16 or none: OpenSSL gets bare pointers and cannot check
// the lengths.
std::optional<QByteArray> run(const EVP_CIPHER* cipher, bool encrypt, const QByteArray& input, const QByteArray& key,
                              const QByteArray& iv, bool padding = true)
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
    // Without padding the final step fails unless the input is a multiple of 16 bytes, so such
    // callers must fill up the text themselves.
    EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0);
    // Padding can add a whole block: 16 bytes of input become 32.
    QByteArray output(input.size() + EVP_CIPHER_block_size(cipher), '\0');
    int written = 0;
    int finalWritten = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    // Decrypting fails in the final step when the last block is incomplete or its padding is
    // wrong, as it mostly is with a wrong key.
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    output.resize(written + finalWritten);
    return output;
}

// An empty text passes, so the caller has to refuse it itself.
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

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The bytes are decoded when the result becomes a QString, so hasError() means something only
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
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
    return utf8Text(*plain);
}

QString aes128EncryptWithKey(const QString& plainText, const QString& keyText)
{
    const std::optional<QByteArray> cipher = run(EVP_aes_128_ecb(), true, plainText.toUtf8(), keyBytes(keyText), {});
    // Even an empty text encrypts to one block, 32 hex digits, so an empty result always means
    // failure.
    return cipher ? hexStringFromData(*cipher) : QString();
}

QString aes128EncryptNoPadding(const QString& plainText, const QString& keyText)
{
    QByteArray plain = plainText.toUtf8();
    // Adds 1 to 16 zero bytes: 5 bytes get 11 more, and 16 bytes get another 16, making 32.
    plain.append(QByteArray(16 - plain.size() % 16, '\0'));
    const QByteArray key = keyBytes(keyText);
    // The key serves as the IV too, and aes128DecryptNoPadding() does the same; changing one side
    // alone garbles the first block.
    const std::optional<QByteArray> cipher = run(EVP_aes_128_cbc(), true, plain, key, key, false);
    return cipher ? QString::fromLatin1(cipher->toBase64()) : QString();
}

std::optional<QString> aes128DecryptNoPadding(const QString& base64Text, const QString& keyText)
{
    // Strict decoding: a line break or any other stray character empties the input, and an empty
    // input decrypts to the empty text.
    const auto decoded = QByteArray::fromBase64Encoding(base64Text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray cipher = decoded ? *decoded : QByteArray();
    const QByteArray key = keyBytes(keyText);
    const std::optional<QByteArray> plain = run(EVP_aes_128_cbc(), false, cipher, key, key, false);
    if (!plain) {
        return std::nullopt;
    }
    const std::optional<QString> utf8 = utf8Text(*plain);
    if (!utf8) {
        return std::nullopt;
    }
    const QString& text = *utf8;
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The length of the fill is not recorded, so zeros are stripped from both ends, including
    // those that belonged to the text; zeros in the middle stay.
    while (begin < end && text.at(begin) == QChar(u'\0')) {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == QChar(u'\0')) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString hexStringFromData(const QByteArray& data)
{
    return QString::fromLatin1(data.toHex().toUpper());
}

// Knows lower-case digits only, so the caller lowers the text first. Any other character counts as
// 0.
static int hexDigit(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        return c.unicode() - '0';
    }
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) {
        return c.unicode() - 'a' + 10;
    }
    return 0;
}

QByteArray dataForHexString(const QString& text)
{
    const QString lower = text.toLower();
    QByteArray bytes;
    qsizetype i = 0;
    while (true) {
        // Blanks are skipped only in front of a pair, so "1a 2b" gives the bytes 1A and 2B.
        while (i < lower.size() && lower.at(i) == QLatin1Char(' ')) {
            ++i;
        }
        if (i >= lower.size()) {
            break;
        }
        // The first digit is the high half; a last digit without a partner keeps a low half of 0,
        // so "abc" gives AB and C0.
        int value = hexDigit(lower.at(i)) << 4;
        ++i;
        if (i < lower.size()) {
            value |= hexDigit(lower.at(i));
            ++i;
        }
        bytes.append(static_cast<char>(value));
    }
    return bytes;
}

QString removeNotWordNumberCharacters(const QString& text)
{
    QString kept;
    for (const QChar c : text) {
        // Plain ASCII ranges, as QChar's own tests would also keep letters and digits of other
        // scripts. "a-1 b" becomes "a1b".
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool letter =
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        if (digit || letter) {
            kept.append(c);
        } else {
            qCDebug(lcTextCrypto).noquote() << " removeSpecialCharacters str=" << QString(c);
        }
    }
    qCDebug(lcTextCrypto).noquote() << " removeSpecialCharacters after str=" << kept;
    return kept;
}

std::optional<QByteArray> aes128CbcEncrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv)
{
    // Key and IV are raw bytes here and are neither cut nor filled, so a wrong length is refused
    // before run() reads 16 bytes of each.
    if (key.size() != 16 || iv.size() != 16) {
        return std::nullopt;
    }
    return run(EVP_aes_128_cbc(), true, plain, key, iv);
}

QString md5Hex(const QString& text)
{
    // Gives 32 lower-case digits, unlike hexStringFromData(), which gives upper case.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

} // namespace TextCrypto
