// The alert after a game's acceleration has started from its detail panel: "加速成功" with a
// reminder to restart the game client, one button "知道啦" and a check button "不再提示" that stores
// its state at once under "kIsAccSuccessNotShowAlert", so the alert is not shown again.
#pragma once

#include <QDialog>

class QPushButton;
class QSettings;

class GameAccSuccessAlertWindow : public QDialog {
    Q_OBJECT
public:
    static inline const QString NotShowKey = QStringLiteral("kIsAccSuccessNotShowAlert");

    // Makes and shows a new alert (each call makes one); it lives until it is answered.
    static GameAccSuccessAlertWindow* show(QSettings& defaults);
    static QList<GameAccSuccessAlertWindow*> openAlerts();

    bool isMark() const { return m_isMark; }
    QString contentText() const;
    // The check button.
    void btnClicked();
    // "知道啦".
    void confirm();

private:
    explicit GameAccSuccessAlertWindow(QSettings& defaults);

    QSettings& m_defaults;
    bool m_isMark = false;
    QPushButton* m_markView;
    QString m_content;
};
