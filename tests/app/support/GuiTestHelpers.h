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

// The pointer leaving a widget.
inline void leave(QWidget* widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}
