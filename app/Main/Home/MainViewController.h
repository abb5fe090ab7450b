// The main window: the sidebar with the user view on top, the settings button with its popover,
// and the pages (the personal centre among them). It answers the forced sign-out and the expired
// sign-in of the web API client.
#pragma once

#include <QMainWindow>

class AppContext;
class CVMainViewTopUserInfoView;
class CVSettingPopoverContentViewController;
class PersanalCenterMainViewController;
class QListWidget;
class QPushButton;
class QStackedWidget;

class MainViewController : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int UserCenterIndex = 3;

    explicit MainViewController(AppContext& context, QWidget* parent = nullptr);

    void selectSidebarItem(int index);
    void toggleSettingPopover();

    CVMainViewTopUserInfoView* topUserInfoView() const { return m_topUserInfoView; }
    CVSettingPopoverContentViewController* settingPopover() const { return m_settingPopover; }
    PersanalCenterMainViewController* personalCenter() const { return m_personalCenter; }
    QStackedWidget* pages() const { return m_pages; }

private:
    void onNotification(const QString& name, const QVariant& object);

    AppContext& m_ctx;
    CVMainViewTopUserInfoView* m_topUserInfoView;
    QListWidget* m_sidebar;
    QStackedWidget* m_pages;
    PersanalCenterMainViewController* m_personalCenter;
    QPushButton* m_settingsButton;
    CVSettingPopoverContentViewController* m_settingPopover;
};
