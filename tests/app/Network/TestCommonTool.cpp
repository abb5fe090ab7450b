// The device's identity and the shared text checks: the device code stays the same across launches
// also without a working keyring, the User-Agent's parts and order, the search-text checks, and
// finding and opening other applications by their desktop entries.
#include "Account/CredentialStore.h"
#include "AppTestMain.h"
#include "Network/CommonTool.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// A keyring that is not there: nothing can be read, nothing written.
class NoKeyring : public CredentialStore {
public:
    // Reads find nothing and writes report failure, so a code that stays the same with this store
    // cannot have come out of the keyring.
    std::optional<QString> read(const QString&) override { return std::nullopt; }
    bool write(const QString&, const QString&) override
    {
        ++writes;
        return false;
    }
    bool remove(const QString&) override { return false; }
    int writes = 0;
};

// Keeps its items in a map owned by the test rather than by the tool, so they outlast each
// CommonTool built on it, as a real keyring outlasts a launch.
class MemoryKeyring : public CredentialStore {
public:
    std::optional<QString> read(const QString& key) override
    {
        // An absent key gives nullopt, which stays distinct from a key stored with an empty value.
        return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
    }
    bool write(const QString& key, const QString& value) override
    {
        values.insert(key, value);
        return true;
    }
    // QMap::remove returns how many items it took out, 0 for an absent key, so removing what is
    // not there succeeds too.
    bool remove(const QString& key) override { return values.remove(key) >= 0; }
    QMap<QString, QString> values;
};

} // namespace

class TestCommonTool : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // Each test passes its own folder name, so files kept by one cannot reach another. Channel and
    // version are pinned because userAgentParts compares them literally.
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
        // The tool is a temporary, gone at the end of this statement; the next one can match its
        // code only through something that outlives the object.
        const QString first = CommonTool(config, keyring).deviceCode();
        // fromString gives a null QUuid for text that is not a UUID. It takes either letter case,
        // hence the separate upper-case check.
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
        // Config and data folder stay as they were, so the differing code shows that neither
        // brings the old one back while the keyring works.
        keyring.values.clear(); // the item deleted: a new code
        QVERIFY(CommonTool(config, keyring).deviceCode() != first);
    }

    void userAgentParts()
    {
        const AppConfig config = configIn(QStringLiteral("agent"));
        MemoryKeyring keyring;
        CommonTool tool(config, keyring);
        // split keeps empty parts, so seven parts mean exactly six slashes; a slash inside any
        // part would shift those after it.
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
        // Blanks count as punctuation here, while the empty text below does not, although it holds
        // no other character either.
        QTest::newRow("two blanks") << QStringLiteral("  ") << true << false;
        QTest::newRow("letter and comma") << QStringLiteral("a,") << false << false;
        QTest::newRow("empty") << QString() << false << false;
        // A keyword is refused only when it is one character the service cannot match; with others
        // around it, it is searched for.
        QTest::newRow("one emoji") << QStringLiteral("😀") << false << true;
        QTest::newRow("one control character") << QStringLiteral("\x01") << false << true;
        QTest::newRow("emoji among letters") << QStringLiteral("ab😀cd") << false << false;
        QTest::newRow("control character inside") << QStringLiteral("ab\x01") << false << false;
        // The line feed counts as a second character, so the text is not trimmed before its length
        // is judged.
        QTest::newRow("emoji and a line feed") << QStringLiteral("😀\n") << false << false;
        // One emoji is two UTF-16 units, so QString::size() is 2 for one and 4 for two; the limit
        // is on whole characters, not units.
        QTest::newRow("two emoji") << QStringLiteral("😀😀") << false << false;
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

    void execLines_data()
    {
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("field codes dropped") << "game --fullscreen %U" << QStringList{"game", "--fullscreen"};
        // The quotes keep the blank inside the path: one argument, not "/opt/my" and "game/run".
        QTest::newRow("quoted") << "\"/opt/my game/run\" -x %f" << QStringList{"/opt/my game/run", "-x"};
        QTest::newRow("empty") << "" << QStringList();
    }
    void execLines()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        QCOMPARE(CommonTool::execArguments(exec), arguments);
    }

    void otherApplications()
    {
        QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        QDir().mkpath(data.path() + "/applications");
        const QString marker = data.path() + "/opened";
        QFile entry(data.path() + "/applications/org.example.game1.desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // arg() fills only numbered places, so %1 becomes the marker's path and %U stays in the
        // file as a field code for openApp to deal with.
        entry.write(
            QStringLiteral("[Desktop Entry]\nType=Application\nName=G\nExec=touch %1 %U\n").arg(marker).toUtf8());
        entry.close();
        QVERIFY(CommonTool::isAppInstalled("org.example.game1"));
        QVERIFY(!CommonTool::isAppInstalled("org.example.NoSuchGame"));
        // The first id, joined to the applications folder, leads back to the entry just written,
        // so it must be refused for its form and not because no file is found.
        for (const char* hostile :
             {"../applications/org.example.game1", "", ".hidden", "a/b", "a b", "../../etc/passwd"}) {
            QVERIFY2(!CommonTool::desktopEntry(QString::fromUtf8(hostile)), hostile);
        }
        QVERIFY(!CommonTool::openApp("org.example.NoSuchGame"));
        QVERIFY(CommonTool::openApp("org.example.game1"));
        // The marker appears only once the launched touch has run, in a process of its own, so the
        // test polls for it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), kTestWaitMs);
    }
};

CORVANE_TEST_GUILESS_MAIN(TestCommonTool)
#include "TestCommonTool.moc"
