// The device's identity and the shared text checks: the device code stays the same across launches
// also without a working keyring, the User-Agent's parts and order, and the search-text checks.
#include "Account/CredentialStore.h"
#include "AppTestMain.h"
#include "Network/CommonTool.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// A keyring that is not there: nothing can be read, nothing written.
class NoKeyring : public CredentialStore {
public:
    std::optional<QString> read(const QString&) override { return std::nullopt; }
    bool write(const QString&, const QString&) override
    {
        ++writes;
        return false;
    }
    bool remove(const QString&) override { return false; }
    int writes = 0;
};

class MemoryKeyring : public CredentialStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
    }
    bool write(const QString& key, const QString& value) override
    {
        values.insert(key, value);
        return true;
    }
    bool remove(const QString& key) override { return values.remove(key) >= 0; }
    QMap<QString, QString> values;
};

} // namespace

class TestCommonTool : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    AppConfig configIn(const QString& folder)
    {
        AppConfig config = AppConfig::load({});
        config.dataPath = m_dir.path() + QLatin1Char('/') + folder;
        config.channel = QStringLiteral("appstore");
        config.appVersion = QStringLiteral("3.2.0");
        return config;
    }

private slots:
    void deviceCodeLastsWithoutAKeyring()
    {
        const AppConfig config = configIn(QStringLiteral("nokeyring"));
        NoKeyring keyring;
        const QString first = CommonTool(config, keyring).deviceCode();
        QVERIFY(!QUuid::fromString(first).isNull());
        QCOMPARE(first, first.toUpper());
        // A second launch (a new tool) without a keyring keeps the code.
        QCOMPARE(CommonTool(config, keyring).deviceCode(), first);
    }

    void deviceCodeFromTheKeyring()
    {
        const AppConfig config = configIn(QStringLiteral("keyring"));
        MemoryKeyring keyring;
        const QString first = CommonTool(config, keyring).deviceCode();
        QCOMPARE(keyring.values.value("deviceCode"), first);
        QCOMPARE(CommonTool(config, keyring).deviceCode(), first);
        keyring.values.clear(); // the item deleted: a new code
        QVERIFY(CommonTool(config, keyring).deviceCode() != first);
    }

    void userAgentParts()
    {
        const AppConfig config = configIn(QStringLiteral("agent"));
        MemoryKeyring keyring;
        CommonTool tool(config, keyring);
        const QStringList parts = tool.userAgent().split('/');
        QCOMPARE(parts.size(), 7);
        QCOMPARE(parts.at(0), CommonTool::deviceModel());
        QVERIFY(!parts.at(1).isEmpty());
        QVERIFY(!parts.at(2).isEmpty());
        QCOMPARE(parts.mid(3, 3), (QStringList{"appstore", "Harrowby", "3.2.0"}));
        QCOMPARE(parts.at(6), tool.deviceCode());
    }

    void textChecks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("punctuationOnly");
        QTest::addColumn<bool>("disallowed");
        QTest::newRow("Chinese punctuation") << QStringLiteral("，。！") << true << false;
        QTest::newRow("two blanks") << QStringLiteral("  ") << true << false;
        QTest::newRow("letter and comma") << QStringLiteral("a,") << false << false;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("one emoji") << QStringLiteral("😀") << false << true;
        QTest::newRow("emoji among letters") << QStringLiteral("ab😀cd") << false << true;
        QTest::newRow("control character inside") << QStringLiteral("ab\x01") << false << true;
        QTest::newRow("game name") << QStringLiteral("英雄联盟 LoL 2") << false << false;
        QTest::newRow("full-width letters") << QStringLiteral("ＡＢＣ") << false << false;
    }

    void textChecks()
    {
        QFETCH(QString, text);
        QFETCH(bool, punctuationOnly);
        QFETCH(bool, disallowed);
        QCOMPARE(CommonTool::isPunctuationOnly(text), punctuationOnly);
        QCOMPARE(CommonTool::hasDisallowedCharacters(text), disallowed);
    }

    void numberText()
    {
        QCOMPARE(CommonTool::numberText(12.0), "12");
        QCOMPARE(CommonTool::numberText(12.5), "12.5");
        QCOMPARE(CommonTool::numberText(-3.0), "-3");
    }

    void otherApplications()
    {
        QVERIFY(!CommonTool::isAppInstalled(QStringLiteral("org.example.NoSuchGame")));
        QVERIFY(!CommonTool::openApp(QStringLiteral("org.example.NoSuchGame")));
        QVERIFY(!CommonTool::isAppInstalled(QStringLiteral("../../etc/passwd")));
    }
};

CORVANE_TEST_GUILESS_MAIN(TestCommonTool)
#include "TestCommonTool.moc"
