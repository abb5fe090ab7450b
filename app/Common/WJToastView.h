// The shared toast: a short text over a view (the main window's content when none is given) that
// goes away by itself.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QWidget;

class WJToastView {
public:
    static void show(const QString& text, const QString& icon = {}, const QColor& textColor = Qt::white,
                     QWidget* view = nullptr, double seconds = 2.0);
    // Every text shown in this run, oldest first (for tests and accessibility).
    static QStringList history();
};
