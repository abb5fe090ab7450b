// The JSON text and time helpers: compact text that keeps string values intact, parsing of any
// JSON value, and the fixed date text in the local time zone.
#include "Acceleration/KVTools.h"
#include "AppTestMain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

// Checks the JSON helpers in both directions and the date helpers against fixed texts. Each data
// row pairs a JSON value with its exact compact text: the value must write to that text, and the
// text must parse back to an equal value. The date checks depend on the time zone that
// initTestCase sets, which Qt Test runs before the test functions.
class TestKVTools : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("TZ", "Asia/Shanghai"); // UTC+8 without daylight saving
        // Makes the C library take up the changed TZ; the expected hours below hold only at UTC+8.
        tzset();
    }

    void compactJsonKeepsStringValues_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("blank inside a value stays") << QJsonValue(QJsonObject{{"data", "1 2"}}) << "{\"data\":\"1 2\"}";
        QTest::newRow("line break inside a value stays")
            << QJsonValue(QJsonObject{{"a", "x\ny"}}) << "{\"a\":\"x\\ny\"}";
        // QJsonObject keeps its keys sorted, so "l" comes before "o" and the text is predictable.
        QTest::newRow("nested, no blank outside values")
            << QJsonValue(QJsonObject{{"l", QJsonArray{1, "b c"}}, {"o", QJsonObject{{"k", true}}}})
            << "{\"l\":[1,\"b c\"],\"o\":{\"k\":true}}";
    }
    void compactJsonKeepsStringValues()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(KVTools::dictConvertToJsonString(value), text);
        QCOMPARE(KVTools::dictionaryWithJsonString(text), std::optional<QJsonValue>(value));
    }

    void parsingGivesWhatTheTextHolds()
    {
        // An empty array is still a value, distinct from the nullopt that absent or cut-off text
        // gives.
        QCOMPARE(KVTools::dictionaryWithJsonString(QStringLiteral("[]")), std::optional<QJsonValue>(QJsonArray()));
        QVERIFY(!KVTools::dictionaryWithJsonString(std::nullopt));
        QVERIFY(!KVTools::dictionaryWithJsonString(QStringLiteral("{\"a\":")));
    }

    void dateTexts()
    {
        QCOMPARE(KVTools::getTimeStrWithTimestamp(0), QStringLiteral("1970-01-01 08:00:00"));
        QCOMPARE(KVTools::getTimeStrWithTimestamp(0, QStringLiteral("yyyy.MM.dd HH:mm")),
                 QStringLiteral("1970.01.01 08:00"));
        const std::optional<QDateTime> date = KVTools::getDateWithTimeString(QStringLiteral("2024-02-29 23:59:58"));
        QVERIFY(date);
        QCOMPARE(KVTools::getTimeStringWithDate(*date), QStringLiteral("2024-02-29 23:59:58"));
        // Well formed, but no such day: 2024 is a leap year, so February ends on the 29th.
        QVERIFY(!KVTools::getDateWithTimeString(QStringLiteral("2024-02-30 00:00:00")));
        QVERIFY(!KVTools::getDateWithTimeString(QStringLiteral("yesterday")));
    }
};

CORVANE_TEST_GUILESS_MAIN(TestKVTools)
#include "TestKVTools.moc"
