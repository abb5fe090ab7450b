// The app's two-button alert: a title, an icon, a text, an optional close button and a left and a
// right button with their actions (none: the button only closes the alert).
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

class CVCustomerIconTitleAlertWindow : public QDialog {
    Q_OBJECT
public:
    enum class ButtonType { normal, highlight };

    static CVCustomerIconTitleAlertWindow* show(const QString& title, const QString& icon, const QString& content,
                                                bool showClose, const QStringList& buttonTitles,
                                                const QList<ButtonType>& buttonTypes, bool modal,
                                                std::function<void()> leftAction = {},
                                                std::function<void()> rightAction = {});
    // The alerts now open (a non-modal alert stays listed until it is closed).
    static QList<CVCustomerIconTitleAlertWindow*> openAlerts();

    QString titleText() const { return m_title; }
    QString contentText() const { return m_content; }
    QStringList buttonTitles() const { return m_buttonTitles; }
    void clickButton(int index); // 0 left, 1 right

private:
    CVCustomerIconTitleAlertWindow() = default;

    QString m_title;
    QString m_content;
    QStringList m_buttonTitles;
    std::function<void()> m_left;
    std::function<void()> m_right;
};
