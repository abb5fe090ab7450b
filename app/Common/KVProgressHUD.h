// The shared progress indicator: a dark rounded panel with an icon and one line of text laid over a
// whole view (as large as the view for as long as it shows, whatever size the view takes), which
// swallows the clicks on that view while it is shown. "Loading" spins its icon and stays until
// dismissed or replaced; "error" shows a red icon and goes by itself after 3 s. One instance:
// showing it again moves it to the new view and replaces its text. Callers on other threads are
// served on the main thread, in the order they called.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class AnimationImageView;
class ElidedLabel;
class QTimer;

class KVProgressHUD : public QWidget {
    Q_OBJECT
public:
    // Without a view: over the key window recorded at start-up, else the main window's content.
    static void showLoading(const QString& text, QWidget* view = nullptr);
    static void showError(const QString& text, QWidget* view = nullptr);
    static void dismissView();
    // Dismisses the HUD only when it is shown over that view (its owner left what it was loading).
    static void dismissOver(QWidget* view);
    // The text shown now, empty when nothing is shown.
    static QString currentText();
    // The one HUD while it exists (for its owner's views and tests).
    static KVProgressHUD* shared();

    AnimationImageView* leftIcon() const { return m_leftIcon; }
    ElidedLabel* contentLabel() const { return m_contentLabel; }
    bool hasDismissTimer() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    KVProgressHUD();
    void present(const QString& text, QWidget* view, bool autoDismiss);
    // The one HUD shown over the view with the text and the icon of its kind (an error goes by
    // itself); none yet when the call came from another thread and `again` was handed to the main one.
    static KVProgressHUD* presentShared(const QString& text, QWidget* view, bool error,
                                        void (*again)(const QString&, QWidget*));
    void stopRotation();

    QWidget* m_contentView;
    AnimationImageView* m_leftIcon;
    ElidedLabel* m_contentLabel;
    QPointer<QTimer> m_dismissTimer;
};
