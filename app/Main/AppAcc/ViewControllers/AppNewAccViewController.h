// The screen from which the user accelerates applications rather than games, under the pseudo game
// id 655: a notice bar, the start button with the mode and node rows under it, an error line with
// a customer-service button, the advert carousel, the news list and the supported applications. It
// owns the choice of mode and node and draws the display state of the application start pipeline
// below it (AppAccController), which runs the start and keeps the error line; the screen asks the
// person about a failed node of their own choice.
// A page the main window adds as its application screen.
#pragma once

#include "Acceleration/AppAccController.h"
#include "Common/AnswerGate.h"
#include "Common/HomeBannerItemModel.h"
#include "Main/AppAcc/Views/AccModeChooseView.h"
#include "Storage/CatalogueModels.h"
#include "Storage/OperateDataModels.h"

#include <QWidget>
#include <optional>

class AccAppListView;
class AccAppMoreListView;
class AccNodeChooseView;
class AppAccBtnAnimationView;
class AppBannerScrollView;
class AppNewsInfoView;
class CVHoverButton;
class ElidedLabel;
class KVHoverButton;
class MarqueeLabel;
class GameScreens;
class QLabel;
class QPushButton;

class AppNewAccViewController : public QWidget {
    Q_OBJECT
public:
    static inline const QString RecentAccAppNodeKey = QStringLiteral("kRecentAccAppNode");
    static inline const QString GlobalAccModeKey = QStringLiteral("kIsGlobalAccMode");
    static inline const QString RecentAccSuccessNodeKey = QStringLiteral("kRecentAccSuccessNodeInfo");
    // The arrow after the "更多 " title of the applications' header.
    static constexpr int MoreImageSide = 12;
    // The panel of supported applications and its header over the applications.
    static constexpr int AppListWidth = 314;
    static constexpr int AppListHeight = 196;
    static constexpr int AppListHeaderHeight = 42;

    explicit AppNewAccViewController(GameScreens& screens, QWidget* parent = nullptr);

    EAcceleratorUIStatus uiStatus() const;
    AccModeChooseView::AccMode accMode() const { return m_accMode; }
    const std::optional<AccNodeDetailModel>& accNode() const { return m_accNode; }
    const QStringList& blackNodeArr() const;
    QString errorText() const;
    bool errorShown() const;
    bool noticeShown() const;
    bool noticeButtonShown() const;
    int newsHeight() const { return m_newsHeight; }

    // The user's actions and the screen's steps.
    void startAccClicked();
    void startAccTapped();
    void stopAccTapped();
    void modeRowClicked();
    void nodeRowClicked();
    void setAccMode(AccModeChooseView::AccMode mode);
    void setAccNode(const std::optional<AccNodeDetailModel>& node);
    void loadOperateData(const QList<int>& kinds); // EOperateDataType values
    void requestSupportApps();
    AnswerGate& operateGate(int kind); // an EOperateDataType value
    void checkLoginStatus();
    void showAccError(const QString& text);

    AppAccBtnAnimationView* accAnimationView() const { return m_accAnimationView; }
    AppAccSelectItemView* modeSelectView() const { return m_modeSelectView; }
    AppAccSelectItemView* nodeSelectView() const { return m_nodeSelectView; }
    AccModeChooseView* modeChooseView() const { return m_modeChooseView; }
    AccNodeChooseView* nodeChooseView() const { return m_nodeChooseView; }
    AccAppListView* appListView() const { return m_appListView; }
    QWidget* appListBgView() const { return m_appListBgView; }
    AccAppMoreListView* appMoreView() const { return m_appMoreView; }
    // The applications' header button that opens the panel of every supported application.
    CVHoverButton* moreBtn() const { return m_moreBtn; }
    // The line under the start button that tells why a start failed (its whole text is its tooltip).
    ElidedLabel* errorLabel() const { return m_errorLabel; }
    // The customer-service button beside a failed start's error.
    KVHoverButton* serviceBtn() const { return m_serviceBtn; }
    AppBannerScrollView* bannerView() const { return m_bannerView; }
    QWidget* bannerBackView() const { return m_advBannerBgView; }
    QLabel* accBtnBgView() const { return m_accBtnBgView; }
    AppNewsInfoView* newsView() const { return m_newsView; }
    // The notice bar's text, scrolling when it is longer than the bar.
    MarqueeLabel* noticeLabel() const { return m_noticeLabel; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setupUI();
    void loadRecentChoice();
    void updateModeAndNodeDisplay();
    void refreshAccStatusUIOnMain();
    void refreshAccStatusUI(bool immediate);
    // `startFailed`: a start under way ended off (read when the status came).
    void handleAccStatusChange(EAcceleratorStatus status, bool startFailed, std::optional<qint64> code,
                               const QString& message);
    // 0.6 s after a status carrying an event name: the forced sign-off re-check of the account.
    void recheckLoginLater(const QString& eventName);
    void showSwitchToAutoPrompt();
    void hideAccError();
    void showSupportApps(const QList<SupportAccAppInfo>& installed, const QList<SupportAccAppInfo>& notInstalled);
    void setRowsEnabled(bool enabled);

    GameScreens& m_screens;
    AppAccController& m_acc;
    AccModeChooseView::AccMode m_accMode = AccModeChooseView::AccMode::smart;
    std::optional<AccNodeDetailModel> m_accNode;
    std::optional<NoticeDataInfo> m_noticeData;
    QList<HomeBannerItemModel> m_bannerDatas;
    QList<NewsDataInfo> m_newsDatas;
    AnswerGate m_noticeGate;
    AnswerGate m_bannerGate;
    AnswerGate m_newsGate;
    AnswerGate m_appsGate;
    bool m_appsAsked = false;  // an applications list question is on its way
    bool m_appsLoaded = false; // an applications list answered
    int m_newsHeight = 0;

    QLabel* m_accBtnBgView;
    AppAccBtnAnimationView* m_accAnimationView;
    AppAccSelectItemView* m_modeSelectView;
    AppAccSelectItemView* m_nodeSelectView;
    ElidedLabel* m_errorLabel;
    KVHoverButton* m_serviceBtn;
    QWidget* m_advNoticeBgView;
    MarqueeLabel* m_noticeLabel;
    KVHoverButton* m_noticeBtn;
    QWidget* m_advBannerBgView;
    AppBannerScrollView* m_bannerView;
    AppNewsInfoView* m_newsView;
    QWidget* m_appListBgView;
    CVHoverButton* m_moreBtn;
    AccAppListView* m_appListView;
    AccModeChooseView* m_modeChooseView;
    AccNodeChooseView* m_nodeChooseView;
    AccAppMoreListView* m_appMoreView;
};
