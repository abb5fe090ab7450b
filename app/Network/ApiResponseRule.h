// The response rule of the web API client as a pure function: one HTTP exchange in, the caller's
// ApiResponse and the sign-in effect of a 401 out. No I/O, so every hostile body can be fed to it.
#pragma once

#include "ApiTypes.h"

#include <QByteArray>

struct HttpOutcome {
    bool hasResponse = false; // false: no HTTP answer at all (time-out, refused, TLS failure)
    int status = 0;
    QByteArray body;
};

enum class SignInEffect { None, ForceLogout, LoginOverTime };

struct ResponseVerdict {
    ApiResponse response;
    SignInEffect effect = SignInEffect::None;
    QString overTimeText; // the object of the over-time notification
};

ResponseVerdict evaluateResponse(const HttpOutcome& outcome);

// The fixed message of a rejected status ("网络错误" for any status without its own text).
QString statusMessage(int status);
