// The shared progress indicator: a loading or error message over a view (the main window's content
// when none is given). One at a time; showing another replaces it.
#pragma once

#include <QString>

class QWidget;

class KVProgressHUD {
public:
    static void showLoading(const QString& text, QWidget* view = nullptr);
    static void showError(const QString& text, QWidget* view = nullptr);
    static void dismissView();
    // The text shown now, empty when nothing is shown (for tests and accessibility).
    static QString currentText();
};
