// Time texts and the memory-use text; see KVTools.h.
#include "KVTools.h"

#include "Network/JsonValue.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

// Formats and parses local-time texts, converts between JSON texts and values, and reports the
// process's memory use. The time formatters end in formatPattern, which interprets the date
// pattern itself, while parsing a time text is left to Qt. The functions are static and keep no
// state between calls, so they may be called in any order.
Q_LOGGING_CATEGORY(lcTools, "corvane.tools")

QString KVTools::getTimeStringWithDate(const QDateTime& date)
{
    return formatPattern(date, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString KVTools::getTimeStrWithTimestamp(qint64 seconds, const QString& format)
{
    const QString pattern = format.isEmpty() ? QStringLiteral("yyyy-MM-dd HH:mm:ss") : format;
    return formatPattern(QDateTime::fromSecsSinceEpoch(seconds), pattern);
}

std::optional<QDateTime> KVTools::getDateWithTimeString(const QString& text)
{
    // Without a zone in the text the result is local time. A date that does not exist, such as
    // "2024-02-30 10:00:00", gives an invalid value and so ends as nothing.
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

QString KVTools::dictConvertToJsonString(const QJsonValue& value)
{
    return QString::fromUtf8(Json::compactText(value));
}

std::optional<QJsonValue> KVTools::dictionaryWithJsonString(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    // An empty text is a parse error too, so it gives nothing rather than an empty object.
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcTools).noquote() << "json解析失败：" << error.errorString();
        return std::nullopt;
    }
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

QString KVTools::logTimeText(const QDateTime& time)
{
    return formatPattern(time, QStringLiteral("YYYY-MM-dd hh:mm:ss"));
}

// Fills with zeros up to the width but never cuts: 7 at width 2 gives "07", 2024 at width 1 gives
// "2024".
static QString padded(qint64 number, int width)
{
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

QString KVTools::formatPattern(const QDateTime& time, const QString& pattern)
{
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    QString out;
    // Takes the pattern in runs of one repeated character; the run's length becomes the least
    // number of digits, so "MMM" in March gives "003", not a month name.
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        qsizetype run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c) {
            ++run;
        }
        const int width = static_cast<int>(run);
        switch (c.unicode()) {
        case 'y':
            out += width == 2 ? padded(date.year() % 100, 2) : padded(date.year(), width);
            break;
        case 'Y': {
            // weekNumber() writes the year the ISO week belongs to: 2024-12-30 lies in week 1 of
            // 2025, so "YYYY" gives 2025 where "yyyy" gives 2024.
            int weekYear = date.year();
            date.weekNumber(&weekYear);
            out += width == 2 ? padded(weekYear % 100, 2) : padded(weekYear, width);
            break;
        }
        case 'M':
            out += padded(date.month(), width);
            break;
        case 'd':
            out += padded(date.day(), width);
            break;
        case 'H':
            out += padded(clock.hour(), width);
            break;
        case 'h': {
            // Hours 0 and 12 both read 12, and 15 reads 3.
            const int hour = clock.hour() % 12;
            out += padded(hour == 0 ? 12 : hour, width);
            break;
        }
        case 'm':
            out += padded(clock.minute(), width);
            break;
        case 's':
            out += padded(clock.second(), width);
            break;
        case '\'': {
            // An unclosed quote makes the whole rest literal. After a closed one the index already
            // stands behind the quote, so `continue` must skip the step at the loop's end.
            const qsizetype end = pattern.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0) {
                out += pattern.mid(i + 1);
                return out;
            }
            out += pattern.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        default:
            out += pattern.mid(i, run);
            break;
        }
        i += run;
    }
    return out;
}

QString KVTools::getMemoryUsed()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                bool ok = false;
                // A line "VmRSS: 51200 kB" loses its six-character label, leaves "51200" as the
                // first word and is shown as 50.00.
                const qint64 kibibytes = line.mid(6).trimmed().split(' ').value(0).toLongLong(&ok);
                if (ok) {
                    return QCoreApplication::translate("KVTools", "内存使用>>%1M")
                        .arg(static_cast<double>(kibibytes) / 1024.0, 0, 'f', 2);
                }
            }
        }
    }
    return QCoreApplication::translate("KVTools", "内存获取失败");
}
