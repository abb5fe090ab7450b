// Shared steps of the widget tests (header only: the support library itself links no widgets).
#pragma once

#include "Common/LoginSession.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

// Closes every window a test left open and forgets the sign-in session.
inline void closeAllWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        widget->close();
    }
    QTest::qWait(100);
    LoginSession::clear();
}
