// Time texts and the memory-use text that logs and uploads use.
#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <optional>

class KVTools {
public:
    // "yyyy-MM-dd HH:mm:ss" of the date in local time.
    static QString getTimeStringWithDate(const QDateTime& date);
    // Local-time text of seconds since 1970 in a date pattern ("yyyy-MM-dd HH:mm:ss" when empty).
    static QString getTimeStrWithTimestamp(qint64 seconds, const QString& format = {});
    // Formats a local time with a date pattern of the Unicode form: y/Y (calendar and ISO week-based
    // year), M, d, H (0-23), h (1-12), m, s; quoted text and other characters stay as they are.
    static QString formatPattern(const QDateTime& time, const QString& pattern);
    // The log time text "YYYY-MM-dd hh:mm:ss": week-based year, 12-hour clock, no day period.
    static QString logTimeText(const QDateTime& time);
    // The date a "yyyy-MM-dd HH:mm:ss" text names in local time; nothing when it names none.
    static std::optional<QDateTime> getDateWithTimeString(const QString& text);
    // Compact JSON text of a value: no blank or line break outside string values; those inside are
    // kept (removing them would change the value).
    static QString dictConvertToJsonString(const QJsonValue& value);
    // The value a JSON text holds (an object, a list, ...); nothing for no text or bad JSON.
    static std::optional<QJsonValue> dictionaryWithJsonString(const std::optional<QString>& text);
    // "内存使用>>%0.2fM" of the process's resident memory; "内存获取失败" when it cannot be read.
    static QString getMemoryUsed();
};
