// The alert after a game's acceleration has started from its detail panel: the app's standard alert
// with the success icon, "加速成功", a reminder to restart the game client, one button "知道啦" and
// under it a check button "不再提示" that stores its state at once under "kIsAccSuccessNotShowAlert",
// so the alert is not shown again.
#pragma once

#include "Common/CVCustomerIconTitleAlertWindow.h"

class QPushButton;
class QSettings;

class GameAccSuccessAlertWindow : public CVCustomerIconTitleAlertWindow {
    Q_OBJECT
public:
    static inline const QString NotShowKey = QStringLiteral("kIsAccSuccessNotShowAlert");
    // From the bottom of "知道啦" to the top of the check button.
    static constexpr int MarkTop = 30;

    // Makes and shows a new alert (each call makes one); it lives until it is answered.
    static GameAccSuccessAlertWindow* show(QSettings& defaults);
    static QList<GameAccSuccessAlertWindow*> openAlerts();

    bool isMark() const { return m_isMark; }
    QPushButton* markView() const { return m_markView; }
    // The check button.
    void btnClicked();
    // "知道啦".
    void confirm();

protected:
    void windowDidLoad() override;

private:
    explicit GameAccSuccessAlertWindow(QSettings& defaults);
    void showMark();

    QSettings& m_defaults;
    bool m_isMark = false;
    QPushButton* m_markView = nullptr;
};
