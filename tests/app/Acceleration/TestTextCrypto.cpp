// The text ciphers and encodings: each checked against the openssl command, written apart from our
// OpenSSL calls, and the hex and character rules by their table of cases.
#include "Acceleration/TextCrypto.h"
#include "AppTestMain.h"

#include <QProcess>
#include <QTest>

namespace {

// openssl enc over `input` with the given arguments; the output bytes, or nothing on failure.
std::optional<QByteArray> opensslEnc(const QStringList& arguments, const QByteArray& input)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), QStringList{QStringLiteral("enc")} + arguments);
    openssl.write(input);
    // Closing the channel gives openssl its end of input; without it enc would keep waiting for
    // more, and the wait below would run to its bound.
    openssl.closeWriteChannel();
    openssl.waitForFinished(kProcessWaitMs);
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        return std::nullopt;
    }
    return openssl.readAllStandardOutput();
}

// The key as openssl's -K and -iv take it: the first 16 UTF-8 bytes, zero-filled to 16, as 32 hex
// digits. "abc" becomes 616263 followed by 26 zeros. Cutting before filling keeps the fill count
// from going negative.
QString keyHex(const QString& key)
{
    QByteArray bytes = key.toUtf8().left(16);
    bytes.append(QByteArray(16 - bytes.size(), '\0'));
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

class TestTextCrypto : public QObject {
    Q_OBJECT
private slots:
    void noPaddingRoundTripMatchesOpenssl_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("cipherBytes");
        // The filling is 16 - 16 % 16 = 16 bytes, so text that already fills a block grows to 32.
        QTest::newRow("sixteen bytes get a whole block of zeros") << "0123456789abcdef"
                                                                  << "Mq3TzVn7RbLc2XwP" << 32;
        QTest::newRow("short text") << "{\"a\":1}"
                                    << "Mq3TzVn7RbLc2XwP" << 16;
        // The length counts UTF-8 bytes, not characters: four Chinese characters of 3 bytes, a
        // blank and "rules" make 18 bytes, hence two blocks. The 10 characters alone would suggest
        // one.
        QTest::newRow("multi-byte UTF-8") << "分流规则 rules"
                                          << "Mq3TzVn7RbLc2XwP" << 32;
        QTest::newRow("short key is zero-filled") << "hello"
                                                  << "abc" << 16;
    }
    void noPaddingRoundTripMatchesOpenssl()
    {
        QFETCH(QString, plain);
        QFETCH(QString, key);
        QFETCH(int, cipherBytes);
        const QString cipher = TextCrypto::aes128EncryptNoPadding(plain, key);
        QCOMPARE(QByteArray::fromBase64(cipher.toLatin1()).size(), cipherBytes);
        QVERIFY(!cipher.contains(u'\n'));
        // The result must equal the plain text exactly, so the zeros that filled the last block
        // may not show up in it.
        QCOMPARE(TextCrypto::aes128DecryptNoPadding(cipher, key), std::optional<QString>(plain));
        // The same bytes as openssl's AES-128-CBC without padding, IV = key, over the zero-padded text.
        QByteArray padded = plain.toUtf8();
        // Adds 1 to 16 zeros, never none, the same rule that the cipherBytes column expects.
        padded.append(QByteArray(16 - padded.size() % 16, '\0'));
        // With -nopad openssl encrypts the zero-filled bytes as they are; otherwise it would add a
        // padding block of its own and the comparison would fail.
        const auto expected = opensslEnc({QStringLiteral("-aes-128-cbc"), QStringLiteral("-nopad"),
                                          QStringLiteral("-K"), keyHex(key), QStringLiteral("-iv"), keyHex(key)},
                                         padded);
        QVERIFY(expected);
        QCOMPARE(cipher, QString::fromLatin1(expected->toBase64()));
    }

    void noPaddingDecryptRefusals_data()
    {
        QTest::addColumn<QString>("cipher");
        // Tells a refusal (nullopt) from a successful decryption to empty text.
        QTest::addColumn<bool>("absent");
        // 20 bytes: no whole number of blocks.
        QTest::newRow("not whole blocks") << QString::fromLatin1(QByteArray(20, 'x').toBase64()) << true;
        // A line break is no Base64 character: the input is empty, and so is the result.
        QTest::newRow("line break") << TextCrypto::aes128EncryptNoPadding("abc", "k").insert(4, u'\n') << false;
        QTest::newRow("empty") << QString() << false;
    }
    void noPaddingDecryptRefusals()
    {
        QFETCH(QString, cipher);
        QFETCH(bool, absent);
        const std::optional<QString> plain = TextCrypto::aes128DecryptNoPadding(cipher, "Mq3TzVn7RbLc2XwP");
        if (absent) {
            QVERIFY(!plain);
        } else {
            // QString compares a null and an empty string as equal, so either one passes here.
            QCOMPARE(plain, std::optional<QString>(QString()));
        }
    }

    void ecbHexMatchesOpenssl()
    {
        const QString cipher = TextCrypto::aes128EncryptWithKey("relay-pass-1", "0123456789abcdef");
        QCOMPARE(cipher, cipher.toUpper());
        // No -nopad here: openssl applies its default PKCS#7 padding, so the 12 bytes get four
        // bytes of value 4 and make one block, 32 hex digits. ECB takes no IV.
        const auto expected = opensslEnc(
            {QStringLiteral("-aes-128-ecb"), QStringLiteral("-K"), keyHex("0123456789abcdef")}, "relay-pass-1");
        QVERIFY(expected);
        QCOMPARE(cipher, QString::fromLatin1(expected->toHex().toUpper()));
        QCOMPARE(TextCrypto::aes128DecryptWithKey(cipher, "0123456789abcdef"), std::optional<QString>("relay-pass-1"));
        // Bytes that are no whole block give nothing.
        QVERIFY(!TextCrypto::aes128DecryptWithKey(cipher.left(30), "0123456789abcdef"));
    }

    void hexReading_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("lower") << "0aff" << QByteArray("\x0a\xff", 2);
        QTest::newRow("upper") << "0AFF" << QByteArray("\x0a\xff", 2);
        // The blank is skipped, not read as a digit: counted as 0 it would give the pairs 0a, 0f
        // and f0.
        QTest::newRow("blank between bytes") << "0a ff" << QByteArray("\x0a\xff", 2);
        // "ab" gives 0xab, and the leftover "c" becomes 0xc0 rather than 0x0c.
        QTest::newRow("lone last digit is a high half") << "abc" << QByteArray("\xab\xc0", 2);
        // "zz" reads as 00 and "1g" as 10. The explicit length 2 matters, since a QByteArray made
        // from the bare literal would end at its leading zero byte.
        QTest::newRow("no hex digit counts as 0") << "zz1g" << QByteArray("\x00\x10", 2);
    }
    void hexReading()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TextCrypto::dataForHexString(text), bytes);
    }

    void hexWritingAndDigestAndFilter()
    {
        QCOMPARE(TextCrypto::hexStringFromData(QByteArray("\x0a\xff", 2)), QStringLiteral("0AFF"));
        QCOMPARE(TextCrypto::hexStringFromData({}), QString());
        // The published digests of the UTF-8 bytes.
        QCOMPARE(TextCrypto::md5Hex("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
        // Six UTF-8 bytes go into this digest; hashing the UTF-16 or Latin-1 form would give
        // another one.
        QCOMPARE(TextCrypto::md5Hex(QStringLiteral("中文")), QStringLiteral("a7bac2239fcdcb3a067903d8077c4a07"));
        QCOMPARE(TextCrypto::removeNotWordNumberCharacters("a-b c1"), QStringLiteral("abc1"));
        // Both accented characters are letters in Unicode, yet they are dropped, so a filter built
        // on QChar::isLetterOrNumber would fail here.
        QCOMPARE(TextCrypto::removeNotWordNumberCharacters(QStringLiteral("é2ü")), QStringLiteral("2"));
    }
};

CORVANE_TEST_GUILESS_MAIN(TestTextCrypto)
#include "TestTextCrypto.moc"
