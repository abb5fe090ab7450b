// Shared steps of the widget tests (header only: the support library itself links no widgets).
#pragma once

#include "Common/LoginSession.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <QWidget>

// Closes every window a test left open and forgets the sign-in session. A closed sign-in window
// lives on for a moment (its page runs the stop script) and its page may still deliver a message;
// it goes now, before the test's context that the page reads is destroyed.
inline void closeAllWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        widget->close();
    }
    QTest::qWait(100);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("LoginWindowController")) {
            delete widget;
        }
    }
    LoginSession::clear();
}

// The pointer entering a widget, as its window system would report it.
inline void enter(QWidget* widget)
{
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(widget, &event);
}

// What a pointer does on a widget at `at`: "left", "right" or "middle" (a click of that button),
// "release alone" (a left release with no press before it) or anything else (a left press, then its
// release at `elsewhere`).
inline void pointerGesture(QWidget* widget, const QString& gesture, QPoint at, QPoint elsewhere)
{
    if (gesture == QLatin1String("left")) {
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    } else if (gesture == QLatin1String("right")) {
        QTest::mouseClick(widget, Qt::RightButton, {}, at);
    } else if (gesture == QLatin1String("middle")) {
        QTest::mouseClick(widget, Qt::MiddleButton, {}, at);
    } else if (gesture == QLatin1String("release alone")) {
        QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    } else {
        QTest::mousePress(widget, Qt::LeftButton, {}, at);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, elsewhere);
    }
}

// The pointer leaving a widget.
inline void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}
