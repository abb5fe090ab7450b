// The shared toast: a small dark panel with an optional status icon and one line of text, centred
// over a view (the main window's content when none is given) for as long as it shows, whatever size
// the view takes meanwhile, and removed after its display time. One instance: a new toast replaces
// the shown one and restarts the time.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class ElidedLabel;
class QLabel;
class QTimer;

class WJToastView : public QWidget {
    Q_OBJECT
public:
    static void show(const QString& text, const QString& icon = {}, const QColor& textColor = Qt::white,
                     QWidget* view = nullptr, double seconds = 2.0);
    // Every text shown in this run, oldest first (for tests and accessibility).
    static QStringList history();
    // The one toast while it exists.
    static WJToastView* shared();
    // The text on screen now, empty when no toast is up.
    static QString currentText();

    QLabel* statusIcon() const { return m_statusIcon; }
    ElidedLabel* contentLabel() const { return m_contentLabel; }
    double duration() const { return m_duration; }
    void dismiss();

private:
    WJToastView();

    QLabel* m_statusIcon;
    ElidedLabel* m_contentLabel;
    double m_duration = 1.0;
    QPointer<QTimer> m_timer;
};
