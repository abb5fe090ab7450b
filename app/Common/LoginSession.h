// The process-wide sign-in session: at most one sign-in window exists while it is set; the page's
// completion and the window's close end it.
#pragma once

#include <QPointer>
#include <QWidget>

class LoginSession {
public:
    static bool isSet() { return !current().isNull(); }
    static QWidget* window() { return current(); }
    static void set(QWidget* window) { current() = window; }
    static void clear() { current() = nullptr; }

private:
    static QPointer<QWidget>& current()
    {
        static QPointer<QWidget> session;
        return session;
    }
};
