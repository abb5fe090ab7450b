// The main window: the sidebar with one row per screen (application acceleration, game
// acceleration, personal centre) and the selected screen beside it; the top bar with the user,
// the information centre and its unread dot, customer service and the settings popover; one
// promotional banner in the lower left; the launch advert's overlay above everything. It also
// answers the account's forced sign-out and expired sign-in.
#pragma once

#include "Common/AnswerGate.h"
#include "Common/HomeBannerItemModel.h"
#include "Main/Home/InformationCenter/InfomationCenterModel.h"
#include "Network/ApiTypes.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>

class AppContext;
class CVHoverButton;
class CVMainViewAdvView;
class CVMainViewTopUserInfoView;
class CVSettingPopoverContentViewController;
class InformationCenterWindowController;
class MainScreens;
class PersanalCenterMainViewController;
class QListWidget;
class QStackedLayout;
class WJCycleScrollView;

class MainViewController : public QMainWindow {
    Q_OBJECT
public:
    enum class MainItemType { appAcc, gameAcc, userCenter };
    static constexpr int UserCenterIndex = 2;
    // The settings popover's size.
    static constexpr QSize PopoverSize{210, 146};
    static QString iconName(MainItemType type, bool selected);
    static QString title(MainItemType type);

    // `screens` (kept by the caller) makes the acceleration screens; the window makes its own when absent.
    explicit MainViewController(AppContext& context, MainScreens* screens = nullptr, QWidget* parent = nullptr);
    ~MainViewController() override;

    AppContext& context() { return m_ctx; }
    // The main window while it exists (the launch advert and toasts find it here).
    static MainViewController* mainVC();
    // Where the pointer last moved in the main window (window coordinates).
    static QPoint lastMouseLocation();

    // The sidebar: selecting a row shows its screen unless a game start is under way.
    void selectSidebarItem(int index);
    std::optional<int> selectedItemIndex() const { return m_selectedItemIndex; }
    QWidget* currentScreen() const { return m_currentVC; }
    QWidget* screenAt(int index);
    void toggleSettingsPopover();
    void infoButtonClicked();
    void customerServerClicked();
    void openBannerItem(int index);
    void refreshInfoRedPoint();
    QList<InfomationCenterModel> infomationDataArray() const { return m_infomationDataArray; }

    QListWidget* functionItemsTable() const { return m_functionItemsTable; }
    CVMainViewTopUserInfoView* topUserInfoView() const { return m_topUserView; }
    CVSettingPopoverContentViewController* settingPopover() const { return m_popoverContentVC; }
    PersanalCenterMainViewController* personalCenter();
    QWidget* pages() const { return m_contentView; }
    QWidget* infoRedPoint() const { return m_infoRedPoint; }
    CVHoverButton* infoCenterButton() const { return m_infoCenterButton; }
    CVHoverButton* customerServerButton() const { return m_customerServerButton; }
    CVHoverButton* settingButton() const { return m_settingButton; }
    WJCycleScrollView* bannerView() const { return m_bannerView; }
    QList<HomeBannerItemModel> bannerItems() const { return m_bannerItems; }
    InformationCenterWindowController* informationCenterWindow();
    // The launch advert's overlay (made hidden on first use, gone after it closed).
    CVMainViewAdvView* mainAdvView();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AnswerGate m_noticesGate; // the notices list: only the latest question's answer is shown
    AnswerGate m_bannerGate;  // the corner advert, likewise
    void setupUI();
    QWidget* buildTopBar();
    void updateTopUserView();
    void fetchNotices();
    void handleNotices(const ApiResponse& answer);
    void fetchLeftCornerBanner();
    void handleLeftCornerBanner(const ApiResponse& answer);
    void sidebarSelectionChanged();
    void applySelection(std::optional<int> previous);
    void reloadSidebarRow(int row);
    void onNotification(const QString& name, const QVariant& object);
    void handleForceLogout();
    void handleLoginExpired(const QVariant& object);

    AppContext& m_ctx;
    std::unique_ptr<MainScreens> m_ownScreens;
    MainScreens* m_screens;
    QList<MainItemType> m_functionItems{MainItemType::appAcc, MainItemType::gameAcc, MainItemType::userCenter};
    std::optional<int> m_selectedItemIndex;
    QList<InfomationCenterModel> m_infomationDataArray;
    QList<HomeBannerItemModel> m_bannerItems;

    QWidget* m_view;
    QWidget* m_leftBgView;
    QListWidget* m_functionItemsTable;
    QWidget* m_bannerBackView;
    WJCycleScrollView* m_bannerView;
    QWidget* m_contentView;
    QStackedLayout* m_screensLayout = nullptr;
    CVMainViewTopUserInfoView* m_topUserView;
    CVHoverButton* m_infoCenterButton;
    QWidget* m_infoRedPoint;
    CVHoverButton* m_customerServerButton;
    CVHoverButton* m_settingButton;
    CVSettingPopoverContentViewController* m_popoverContentVC;
    QPointer<QWidget> m_currentVC;
    QWidget* m_appAccVC = nullptr;
    QWidget* m_gameAccVC = nullptr;
    PersanalCenterMainViewController* m_personalCenterVC = nullptr;
    InformationCenterWindowController* m_informationCenterWindow = nullptr;
    QPointer<CVMainViewAdvView> m_mainAdvView;
    bool m_advShown = false;
};
