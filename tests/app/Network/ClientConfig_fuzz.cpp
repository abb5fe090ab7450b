// Feeds arbitrary launch configuration answers to the response rule and the decryption of their
// values (hexadecimal AES text under the pass phrase's key), and the decrypted host list to the
// reader that puts it into the helper's start document: nothing may crash, and the list that
// reader accepts holds only strings.
#include "Acceleration/AccConfigDocuments.h"
#include "Acceleration/TextCrypto.h"
#include "Network/ApiResponseRule.h"
#include "Network/ServerStateManager.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ResponseVerdict verdict = evaluateResponse(HttpOutcome{true, 200, bytes});
    const QVariantMap decrypted = CVGlobalConfigModel::decrypt(verdict.response.result.toObject(), "pass phrase");
    const CVGlobalConfigModel config = CVGlobalConfigModel::fromDictionary(decrypted);
    // The raw input as one value too, so the cipher and its padding check see every byte.
    const QString key = TextCrypto::md5Hex(QStringLiteral("pass phrase")).left(16);
    const std::optional<QString> plain = TextCrypto::aes128DecryptWithKey(QString::fromLatin1(bytes), key);
    for (const QString& text : {config.TLS_SNI, plain.value_or(QString())}) {
        if (const std::optional<QJsonArray> list = AccConfigDocuments::sniList(text)) {
            for (const QJsonValue& entry : *list) {
                if (!entry.isString()) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
