// What every web API call hands its completion: accepted or not, the parsed body, and the error.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

struct ApiError {
    qint64 code = -1; // HTTP status, -1 without an HTTP answer, or the service's negative "ret"
    QString msg;      // the text to show the user
};

struct ApiResponse {
    bool success = false;
    QJsonValue result = QJsonObject(); // the whole body when accepted; an empty object otherwise
    std::optional<ApiError> error;

    static ApiResponse accepted(const QJsonValue& body) { return {true, body, std::nullopt}; }
    static ApiResponse failed(qint64 code, const QString& msg) { return {false, QJsonObject(), ApiError{code, msg}}; }
};

using ApiCompletion = std::function<void(const ApiResponse&)>;

// Request method index of the request operations.
enum class HttpMethod { Get = 0, Post = 1, Delete = 2, Put = 3, Patch = 4 };
