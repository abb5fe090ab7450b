// See AppNewAccViewController.h.
#include "AppNewAccViewController.h"

#include "Common/AppImages.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CVHoverButton.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/KVRouterManager.h"
#include "Common/WJToastView.h"
#include "Main/AppAcc/Views/AccAppListView.h"
#include "Main/AppAcc/Views/AccNodeChooseView.h"
#include "Main/AppAcc/Views/AppAccBtnAnimationView.h"
#include "Main/AppAcc/Views/AppAccProgressBarView.h"
#include "Main/AppAcc/Views/AppOperateViews.h"
#include "Main/AppAcc/Views/MarqueeLabel.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/AccOperateDataManager.h"
#include "Main/GameAccDetail/GameAccDetailView.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Network/CommonTool.h"
#include "Network/JsonValue.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace {

// Builds the page that starts and stops the acceleration of applications and keeps it in step with
// the work behind it. Clicks on the button and on the mode and node rows end in m_acc, whose
// signals come back to redraw the button, the rows and the error line; the acceleration manager's
// own signals add failed starts and the running time. The mode and node chosen live in m_accMode
// and m_accNode and are restored from the settings. Notices, banners, news and applications are
// fetched separately, and a gate for each drops answers that a later question has overtaken.
constexpr int NoticeImageSide = 8;
constexpr int ServiceImageSide = 16;

// A hover button as it looks without the pointer, from its normal properties, in `pixelSize` pixels.
void showNormalLook(KVHoverButton* button, int pixelSize)
{
    // Copies the normal properties once, so they must be set before the call; a later change to
    // them does not reach the button through here. An image or colour left unset keeps what the
    // button already has, as with the background of the service button.
    QFont font = button->font();
    font.setPixelSize(pixelSize);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    if (button->normalImage) {
        button->setIcon(*button->normalImage);
    }
    if (button->normalBackColor) {
        button->setBackgroundColor(button->normalBackColor);
    }
    if (button->normalTitleColor) {
        button->setTitleColor(*button->normalTitleColor);
    }
}

} // namespace

AppNewAccViewController::AppNewAccViewController(GameScreens& screens, QWidget* parent)
    : QWidget(parent), m_screens(screens), m_acc(screens.app.appAcc)
{
    // The centre posts all its notifications through one signal, so the name is compared here; a
    // change of the login state leads to a fresh question to the account service.
    connect(&screens.app.center, &NotificationCenter::posted, this, [this](const QString& name) {
        if (name == Notification::LoginStateChange) {
            checkLoginStatus();
        }
    });
    // The widgets come first: loadRecentChoice writes into the two rows, and the answer to
    // requestSupportApps fills the application panels.
    setupUI();
    loadRecentChoice();
    requestSupportApps();
    connect(&m_acc, &AppAccController::uiStatusChanged, this, &AppNewAccViewController::refreshAccStatusUIOnMain);
    connect(&m_acc, &AppAccController::accErrorChanged, this, [this](const QString& text) {
        if (text.isEmpty()) {
            hideAccError();
        } else {
            showAccError(text);
        }
    });
    // startAccTapped has switched the rows off. A start that ends in a login, a toast or a
    // question switches them on again right here, without waiting for a change of status.
    connect(&m_acc, &AppAccController::loginRequested, this, [this]() {
        setRowsEnabled(true);
        m_screens.showLogin();
    });
    connect(&m_acc, &AppAccController::toastRequested, this, [this](const QString& text) {
        setRowsEnabled(true);
        WJToastView::show(text, QStringLiteral("icon_load_error_icon"), Qt::white, nullptr, 1.0);
    });
    connect(&m_acc, &AppAccController::switchConfirmRequested, this, [this](const QString& text) {
        setRowsEnabled(true);
        // The question may be answered long after this slot has returned, so the answer reaches
        // the controller through a pointer that turns null if it is gone by then.
        QPointer<AppAccController> acc(&m_acc);
        m_screens.askSwitch(text, [acc]() {
            if (acc) {
                acc->stopOtherAndRestart();
            }
        });
    });
    connect(&screens.acceleration, &AcceleratorProcessManager::accStatusChanged, this,
            [this](EAcceleratorStatus status, const QString& eventName, std::optional<qint64> code,
                   const std::optional<QString>& message) {
                // The manager also reports accelerations of other games; only those under
                // kAppAccGameId concern this page, and the rest leave it untouched.
                const AcceleratorProcessManager& acc = m_screens.acceleration;
                if (acc.accingGameId() == kAppAccGameId) {
                    // Whether a start failed is read now: the manager's start flags change after
                    // its observers have run.
                    const bool failed =
                        acc.isStartContecting() && !acc.isStopAcc() && status == EAcceleratorStatus::off;
                    // The handling waits for the next turn of the event loop, with `failed`
                    // carried along by value. An off during a start that nobody stopped gives
                    // true; an off after a stop gives false.
                    QTimer::singleShot(0, this, [this, status, failed, code, message]() {
                        handleAccStatusChange(status, failed, code, message.value_or(QString()));
                    });
                    recheckLoginLater(eventName);
                }
            });
    // The ticks are filtered by game as well, or the time of another game's acceleration would run
    // under this button.
    connect(&screens.acceleration, &AcceleratorProcessManager::accDurationTick, this, [this](const QString& text) {
        if (m_screens.acceleration.accingGameId() == kAppAccGameId) {
            m_accAnimationView->accTimeLabel()->setText(text);
        }
    });
}

EAcceleratorUIStatus AppNewAccViewController::uiStatus() const
{
    return m_acc.uiStatus();
}

const QStringList& AppNewAccViewController::blackNodeArr() const
{
    return m_acc.blackNodeArr();
}

void AppNewAccViewController::setupUI()
{
    ViewStyle::setDarkPage(this);
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    m_advNoticeBgView = new QWidget(this);
    auto* noticeRow = new QHBoxLayout(m_advNoticeBgView);
    m_noticeLabel = new MarqueeLabel(m_advNoticeBgView);
    QFont noticeFont = m_noticeLabel->font();
    noticeFont.setPixelSize(14);
    m_noticeLabel->setFont(noticeFont);
    ViewStyle::setTextColor(m_noticeLabel, ViewStyle::hex("#03B78E"));
    m_noticeBtn = new KVHoverButton(m_advNoticeBgView);
    m_noticeBtn->setText(QStringLiteral("查看"));
    m_noticeBtn->setObjectName(QStringLiteral("san_jiao_icon"));
    m_noticeBtn->normalBackColor = ViewStyle::hex("#03B78E", 0.2);
    m_noticeBtn->hoverBackColor = ViewStyle::hex("#03B78E", 0.4);
    m_noticeBtn->normalTitleColor = ViewStyle::hex("#03B78E");
    m_noticeBtn->hoverTitleColor = ViewStyle::hex("#22D6AA");
    m_noticeBtn->normalImage = Ui::icon(QStringLiteral("san_jiao_icon"));
    m_noticeBtn->hoverImage = Ui::icon(QStringLiteral("san_jiao_icon_hover"));
    m_noticeBtn->imageRight = true;
    m_noticeBtn->setIconSize(QSize(NoticeImageSide, NoticeImageSide));
    // Half the button's fixed height of 20, so its ends are fully round.
    m_noticeBtn->setCornerRadius(10);
    m_noticeBtn->setFixedSize(54, 20);
    showNormalLook(m_noticeBtn, 12);
    noticeRow->addWidget(m_noticeLabel, 1);
    noticeRow->addWidget(m_noticeBtn);
    // The notice bar, the banners, the news and the application panel all start hidden; each is
    // shown by its own answer, and only when there is something in it.
    m_advNoticeBgView->hide();
    connect(m_noticeBtn, &QPushButton::clicked, this, [this]() {
        // The notice is read at the click and not when the connection is made, so the button
        // always follows the notice taken last.
        if (m_noticeData) {
            KVRouterManager::route(m_noticeData->redirect_way, m_noticeData->redirect_content);
        }
        m_screens.app.reports.reportActionEvent(QStringLiteral("app_tips_click"));
    });
    left->addWidget(m_advNoticeBgView);

    // The start button stands on its own picture, a soft glow of the same size.
    m_accBtnBgView = new QLabel(this);
    m_accBtnBgView->setObjectName(QStringLiteral("accBtnBgView"));
    m_accAnimationView = new AppAccBtnAnimationView(m_accBtnBgView);
    m_accBtnBgView->setFixedSize(m_accAnimationView->size());
    m_accBtnBgView->setPixmap(Ui::pixmap(QStringLiteral("app_acc_btn_bg"), m_accAnimationView->size()));
    m_accAnimationView->reportEvent = [this](const QString& event) { m_screens.app.reports.reportActionEvent(event); };
    // The callbacks below are plain std::function members. Qt does not drop them when this page is
    // destroyed, as it drops connections that have `this` as their context, so each one tests this
    // guard before it calls the page.
    QPointer<AppNewAccViewController> guard(this);
    m_accAnimationView->startAccBlock = [guard]() {
        if (guard) {
            guard->startAccTapped();
        }
    };
    m_accAnimationView->stopAccBlock = [guard]() {
        if (guard) {
            guard->stopAccTapped();
        }
    };
    left->addWidget(m_accBtnBgView, 0, Qt::AlignHCenter);
    auto* rows = new QHBoxLayout;
    m_modeSelectView = new AppAccSelectItemView(this);
    m_nodeSelectView = new AppAccSelectItemView(this);
    m_modeSelectView->clickBlock = [guard]() {
        if (guard) {
            guard->modeRowClicked();
        }
    };
    m_nodeSelectView->clickBlock = [guard]() {
        if (guard) {
            guard->nodeRowClicked();
        }
    };
    rows->addWidget(m_modeSelectView);
    rows->addWidget(m_nodeSelectView);
    left->addLayout(rows);
    auto* errorRow = new QHBoxLayout;
    m_errorLabel = ViewStyle::elidedLabel({}, ViewStyle::hex("#FF5B5B"), 13, this);
    m_serviceBtn = new KVHoverButton(this);
    m_serviceBtn->setText(QStringLiteral("联系客服"));
    m_serviceBtn->setObjectName(QStringLiteral("acc_btn_kefu_img"));
    m_serviceBtn->normalTitleColor = ViewStyle::hex("#03B78E");
    m_serviceBtn->hoverTitleColor = ViewStyle::hex("#22D6AA");
    m_serviceBtn->normalImage = Ui::icon(QStringLiteral("acc_btn_kefu_img"));
    m_serviceBtn->hoverImage = Ui::icon(QStringLiteral("acc_btn_kefu_img_hover"));
    m_serviceBtn->setIconSize(QSize(ServiceImageSide, ServiceImageSide));
    // Sets the 13-pixel font before the width is measured from the font metrics below. That width
    // is the title plus 2 * (16 + 8) = 48 pixels; measured with another font, the title could be
    // cut or the button too wide.
    showNormalLook(m_serviceBtn, 13);
    // The picture stands at the left edge and the title is centred: room for the picture on both sides.
    m_serviceBtn->setFixedSize(
        m_serviceBtn->fontMetrics().horizontalAdvance(m_serviceBtn->text()) + 2 * (ServiceImageSide + 8), 24);
    connect(m_serviceBtn, &QPushButton::clicked, this,
            [this]() { CustomerServerWindowController::shared(m_screens.app).showWindow(); });
    errorRow->addWidget(m_errorLabel, 1);
    errorRow->addWidget(m_serviceBtn);
    m_errorLabel->hide();
    m_serviceBtn->hide();
    left->addLayout(errorRow);
    left->addStretch();
    columns->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    // The carousel lies on a black backing at half opacity with rounded corners.
    m_advBannerBgView = new QWidget(this);
    m_advBannerBgView->setObjectName(QStringLiteral("advBannerBgView"));
    m_advBannerBgView->setAttribute(Qt::WA_StyledBackground);
    m_advBannerBgView->setStyleSheet(
        QStringLiteral("#advBannerBgView{background:rgba(0,0,0,128);border-radius:12px;}"));
    auto* bannerBox = new QVBoxLayout(m_advBannerBgView);
    bannerBox->setContentsMargins(0, 0, 0, 0);
    m_bannerView = new AppBannerScrollView(m_screens.app, m_advBannerBgView);
    bannerBox->addWidget(m_bannerView);
    m_advBannerBgView->hide();
    right->addWidget(m_advBannerBgView);
    m_newsView = new AppNewsInfoView(m_screens.app, this);
    m_newsView->setFixedWidth(314); // as wide as the banners and the applications, whatever its titles
    m_newsView->hide();
    right->addWidget(m_newsView);
    // The panel is of a fixed size: its header and two rows of four applications fill it; the
    // others are in the panel of every application.
    m_appListBgView = new QWidget(this);
    m_appListBgView->setFixedSize(AppListWidth, AppListHeight);
    // The panel's own background only: the items and labels inside it stay clear.
    m_appListBgView->setObjectName(QStringLiteral("appListBgView"));
    m_appListBgView->setAttribute(Qt::WA_StyledBackground);
    m_appListBgView->setStyleSheet(QStringLiteral("#appListBgView{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
                                                  "stop:0 #2A2E32,stop:1 #23272B);border-radius:12px;}"));
    // A faint green band over the top of the panel, under its header and items.
    auto* band = new QWidget(m_appListBgView);
    band->setObjectName(QStringLiteral("appListBand"));
    band->setAttribute(Qt::WA_StyledBackground);
    band->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The band is in no layout and so needs its own geometry. Being created before the header and
    // the list, it lies beneath them among the panel's children.
    band->setGeometry(0, 0, AppListWidth, 72);
    band->setStyleSheet(QStringLiteral("#appListBand{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
                                       "stop:0 rgba(22,255,74,26),stop:1 rgba(48,52,55,0));"
                                       "border-top-left-radius:12px;border-top-right-radius:12px;}"));
    auto* appColumn = new QVBoxLayout(m_appListBgView);
    appColumn->setContentsMargins(0, 0, 0, 0);
    appColumn->setSpacing(0);
    auto* headerView = new QWidget(m_appListBgView);
    headerView->setFixedHeight(AppListHeaderHeight);
    auto* header = new QHBoxLayout(headerView);
    header->setContentsMargins(12, 0, 12, 0);
    header->addWidget(
        ViewStyle::label(QStringLiteral("快速启动应用"), ViewStyle::hex("#FFFFFF", 0.8), 14, m_appListBgView));
    m_moreBtn = new CVHoverButton(m_appListBgView);
    QFont moreFont = m_moreBtn->font();
    moreFont.setPixelSize(12);
    m_moreBtn->setNormalTitle({QStringLiteral("更多 "), moreFont, ViewStyle::hex("#AEAFB1")});
    m_moreBtn->setHoverTitle({{}, moreFont, ViewStyle::hex("#FFFFFF", 0.8)});
    m_moreBtn->normalImage = Ui::icon(QStringLiteral("app_list_more_normal"));
    m_moreBtn->hoverImage = Ui::icon(QStringLiteral("app_list_more_hover"));
    m_moreBtn->setIcon(*m_moreBtn->normalImage);
    m_moreBtn->setIconSize(QSize(MoreImageSide, MoreImageSide));
    m_moreBtn->imageRight = true;
    // As wide as its title and arrow: the arrow ends at the header's right margin.
    m_moreBtn->setFixedWidth(m_moreBtn->fontMetrics().horizontalAdvance(m_moreBtn->text()) + MoreImageSide);
    connect(m_moreBtn, &QPushButton::clicked, this, [this]() {
        // m_appMoreView is made only at the end of setupUI. The lambda reads the member at the
        // click, when it exists; a copy of the pointer captured here would be taken too early.
        m_appMoreView->slideIn(window());
        m_screens.app.reports.reportActionEvent(QStringLiteral("open_app_view"));
    });
    header->addWidget(m_moreBtn);
    appColumn->addWidget(headerView);
    m_appListView = new AccAppListView(m_screens.app, m_appListBgView);
    m_appListView->setItemLayout({QSize(60, 62), 1, 14, QMargins(12, 0, 1, 0)});
    appColumn->addWidget(m_appListView, 1);
    m_appListBgView->hide();
    right->addWidget(m_appListBgView);
    right->addStretch();
    // The column keeps its width, and the gap before it, while its lists are still on their way:
    // the start button and the rows stand where they will stay, and do not move under the pointer
    // when the lists arrive. A widget holds the width (a column of spacers alone counts as empty,
    // and an empty column gets no gap).
    auto* widthKeeper = new QWidget(this);
    widthKeeper->setObjectName(QStringLiteral("rightColumnWidth"));
    widthKeeper->setFixedSize(AppListWidth, 0);
    widthKeeper->setAttribute(Qt::WA_TransparentForMouseEvents);
    right->addWidget(widthKeeper);
    columns->addLayout(right);

    m_modeChooseView = new AccModeChooseView(m_screens, this);
    // A choice in either chooser comes back through these callbacks to setAccMode or setAccNode,
    // which update the rows and start at once, without a further press on the button.
    m_modeChooseView->selectedModeBlock = [guard](AccModeChooseView::AccMode mode) {
        if (guard) {
            guard->setAccMode(mode);
        }
    };
    m_nodeChooseView = new AccNodeChooseView(m_screens, this);
    m_nodeChooseView->nodeSelctedCallBack = [guard](const std::optional<AccNodeDetailModel>& node) {
        if (guard) {
            guard->setAccNode(node);
            guard->m_screens.app.reports.reportActionEvent(QStringLiteral("acc_arealine_app_click"));
        }
    };
    m_appMoreView = new AccAppMoreListView(m_screens.app, this);
}

void AppNewAccViewController::loadRecentChoice()
{
    QSettings& defaults = m_screens.app.defaults;
    const QVariant recent = defaults.value(RecentAccAppNodeKey);
    // With nothing stored, m_accNode stays empty and the row shows the automatic choice. The mode
    // has a default too: a missing value reads as false, which is the smart mode.
    if (recent.isValid()) {
        m_accNode = AccNodeDetailModel::fromJson(QJsonObject::fromVariantMap(recent.toMap()));
    }
    m_accMode = defaults.value(GlobalAccModeKey, false).toBool() ? AccModeChooseView::AccMode::global
                                                                 : AccModeChooseView::AccMode::smart;
    updateModeAndNodeDisplay();
}

// Each show asks for the notice, banners and news again, so their content is as fresh as the last
// time the page came up. The applications are asked for only until one answer has succeeded.
void AppNewAccViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_acc.uiStatus() == EAcceleratorUIStatus::on) {
        // An acceleration already running when the page appears is drawn in its final look at
        // once; the run of the progress up to full belongs to a start the user has just watched.
        refreshAccStatusUI(true);
    }
    loadOperateData({static_cast<int>(EOperateDataType::notice), static_cast<int>(EOperateDataType::banner),
                     static_cast<int>(EOperateDataType::news)});
    if (!m_appsLoaded) {
        requestSupportApps(); // failed or timed out so far: asked again, as the other lists are
    }
    checkLoginStatus();
}

void AppNewAccViewController::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The banners do not turn while nobody can see them; the next show loads them again.
    m_bannerView->strip()->stopTimer();
}

void AppNewAccViewController::updateModeAndNodeDisplay()
{
    const bool global = m_accMode == AccModeChooseView::AccMode::global;
    m_modeSelectView->titleLabel()->setText(global ? QStringLiteral("全局模式") : QStringLiteral("智能应用模式"));
    const QString modeText =
        global ? QStringLiteral("全部应用回国（谷歌Facebook除外）") : QStringLiteral("针对国内应用回国");
    m_modeSelectView->setContent(modeText);
    m_nodeSelectView->titleLabel()->setText(QStringLiteral("线路选择"));
    // A node that was not picked by the user counts as automatic even though m_accNode holds it.
    // startAccClicked makes the same test, so the row tells what the next start will use; the two
    // must be changed together.
    const QString nodeText = m_accNode && m_accNode->isUserSelectedNode ? m_accNode->name : QStringLiteral("自动选择");
    m_nodeSelectView->setContent(nodeText);
    m_modeSelectView->refreshHoverState();
    m_nodeSelectView->refreshHoverState();
}

// The start waits for the click animation: the rows are locked now, and startAccClicked runs when
// the animation calls back. They are unlocked by a later status, or by the login, toast and
// question handlers of the constructor.
void AppNewAccViewController::startAccTapped()
{
    setRowsEnabled(false);
    QPointer<AppNewAccViewController> guard(this);
    m_accAnimationView->playClickAnimation([guard]() {
        if (guard) {
            guard->startAccClicked();
        }
    });
}

void AppNewAccViewController::stopAccTapped()
{
    // The stop goes straight to the acceleration manager and leaves the button as it is; its look
    // changes in refreshAccStatusUI, once m_acc reports a new status.
    m_screens.acceleration.stopAcc();
    checkLoginStatus();
}

// The common end of three ways to start: the button after its animation, a new mode and a new
// node. The node is handed over before the start, and an empty one is handed over too, so that a
// node set for an earlier start does not linger.
void AppNewAccViewController::startAccClicked()
{
    // The pipeline chooses the node itself unless the person picked one.
    m_acc.setAccNode(m_accNode && m_accNode->isUserSelectedNode ? m_accNode : std::nullopt);
    m_acc.startAccClicked();
}

void AppNewAccViewController::modeRowClicked()
{
    // Without a login the click only opens the login window. It is not remembered: after signing
    // in the user has to click the row again.
    if (!m_screens.isSignedIn()) {
        m_screens.showLogin();
        return;
    }
    // The chooser keeps a mode of its own. It is set from m_accMode at every opening, because the
    // mode in force may have come from the settings and not from the chooser.
    m_modeChooseView->mode = m_accMode;
    m_modeChooseView->show(window());
    m_modeChooseView->updateSelection();
}

void AppNewAccViewController::nodeRowClicked()
{
    if (!m_screens.isSignedIn()) {
        m_screens.showLogin();
        return;
    }
    m_nodeChooseView->show(window());
    m_screens.app.reports.reportActionEvent(QStringLiteral("arealine_app_click"));
}

void AppNewAccViewController::setAccMode(AccModeChooseView::AccMode mode)
{
    const bool global = mode == AccModeChooseView::AccMode::global;
    m_screens.app.reports.reportActionEvent(global ? QStringLiteral("app_accmodel_click_overall")
                                                   : QStringLiteral("app_accmodel_click_intelligent"));
    m_accMode = mode;
    // This class hands m_acc a node but no mode, so the setting is the only place where it leaves
    // the new mode. It is therefore stored and synced before startAccClicked at the end of this
    // method.
    m_screens.app.defaults.setValue(GlobalAccModeKey, global);
    m_screens.app.defaults.sync();
    updateModeAndNodeDisplay();
    startAccClicked();
}

// An empty node means the automatic choice and also clears the remembered one, so the next run of
// the app begins automatic as well. A picked node is kept in memory only and is not written to the
// settings here.
void AppNewAccViewController::setAccNode(const std::optional<AccNodeDetailModel>& node)
{
    if (node) {
        m_accNode = node;
        // The flag marks this copy as the user's own choice. Without it the row would read as
        // automatic and startAccClicked would pass no node.
        m_accNode->isUserSelectedNode = true;
    } else {
        m_screens.app.defaults.remove(RecentAccAppNodeKey);
        m_accNode.reset();
    }
    updateModeAndNodeDisplay();
    startAccClicked();
}

void AppNewAccViewController::refreshAccStatusUIOnMain()
{
    // The status is read when the timer fires and not when the signal came. If connecting is
    // followed by on within the same turn, both refreshes draw on, and connecting is never shown.
    QTimer::singleShot(0, this, [this]() { refreshAccStatusUI(false); });
}

void AppNewAccViewController::setRowsEnabled(bool enabled)
{
    m_modeSelectView->isEnabled = enabled;
    m_nodeSelectView->isEnabled = enabled;
}

void AppNewAccViewController::refreshAccStatusUI(bool immediate)
{
    AppAccBtnAnimationView* button = m_accAnimationView;
    QPointer<AppNewAccViewController> guard(this);
    // The third argument of showProgress rises with the stages of a start: 30 while the
    // information is fetched, 60 while connecting and 100 once it is on. The rows are locked in
    // the stages between and free in the two resting states, off and on.
    switch (m_acc.uiStatus()) {
    case EAcceleratorUIStatus::getAccInfo:
        button->btnView()->showConnecting();
        button->progressView()->setProgress(0, 0, 0.01);
        button->showProgress(0, false, 30, 3);
        button->hideAccingAnimation();
        setRowsEnabled(false);
        break;
    case EAcceleratorUIStatus::off:
        // The stopped look depends on whether an error is showing. Because the refresh after a
        // signal is deferred, an error reported in the same turn has already been shown or hidden
        // when it is read here.
        button->showStopped(errorShown());
        setRowsEnabled(true);
        // Going on or off can change whether the notice may be seen, as some notices are meant for
        // a running acceleration only; so it is loaded again at both ends.
        loadOperateData({static_cast<int>(EOperateDataType::notice)});
        break;
    case EAcceleratorUIStatus::on:
        if (immediate) {
            button->showAccelerating();
            setRowsEnabled(true);
        } else {
            // The running look, the rows and the notice wait for the progress to finish; until
            // this callback comes the rows stay locked, although the status is already on.
            button->showProgress(0, true, 100, 1, [guard]() {
                if (guard) {
                    guard->m_accAnimationView->showAccelerating();
                    guard->setRowsEnabled(true);
                    guard->loadOperateData({static_cast<int>(EOperateDataType::notice)});
                }
            });
        }
        break;
    case EAcceleratorUIStatus::connecting:
        button->btnView()->showConnecting();
        button->showProgress(0, true, 60, 0.5);
        button->hideAccingAnimation();
        setRowsEnabled(false);
        break;
    case EAcceleratorUIStatus::disconnecting:
        button->showDisconnecting();
        setRowsEnabled(false);
        break;
    }
}

void AppNewAccViewController::handleAccStatusChange(EAcceleratorStatus status, bool startFailed,
                                                    std::optional<qint64> code, const QString& message)
{
    // The pipeline shows the error, reports the attempt, keeps the failed automatic node out of the
    // next choice and remembers a node that connected; the screen asks about its choice of node.
    if (startFailed) {
        // A node the user picked is not given up without asking. An automatic one is forgotten at
        // once, so that the next start chooses afresh.
        if (m_accNode && m_accNode->isUserSelectedNode) {
            showSwitchToAutoPrompt();
        } else {
            m_screens.app.defaults.remove(RecentAccAppNodeKey);
            m_accNode.reset();
            updateModeAndNodeDisplay();
        }
        // A picked node is still in m_accNode at this point, since the prompt opens only 300 ms
        // later. A missing code is reported as -1 and an empty message as a general failure text,
        // so the report has both fields filled.
        m_screens.app.reports.reportAppAccQuality(code.value_or(-1),
                                                  message.isEmpty() ? QStringLiteral("加速失败") : message, m_accNode);
        m_screens.app.macLog.uploadStoredLogs(KVMacLogType::normal);
    }
    if (status == EAcceleratorStatus::on) {
        m_screens.app.reports.reportActionEvent(QStringLiteral("acc_app_success"));
    }
}

void AppNewAccViewController::recheckLoginLater(const QString& eventName)
{
    // The helper names a forced sign-off by its event ("FORCE_OFFLINE", with no message), while a
    // start runs or after it failed alike: the account service is asked again once the report has
    // settled.
    if (eventName.isEmpty()) {
        return;
    }
    // Any event with a name leads to the question, not just the forced sign-off; the name is
    // passed on, and serverState decides what it means. With `this` as context the timer does
    // nothing once the page is gone.
    QTimer::singleShot(600, this, [this, eventName]() { m_screens.app.serverState.recheckLoginStatus(eventName); });
}

void AppNewAccViewController::showSwitchToAutoPrompt()
{
    QPointer<AppNewAccViewController> guard(this);
    QTimer::singleShot(300, this, [guard]() {
        // Both answers give up the failed node; the first callback then opens the node list as
        // well, so that another can be picked. Neither starts the acceleration again by itself.
        // The result is false when the page is gone, which keeps the first callback from using the
        // empty guard.
        const auto toAutomatic = [guard]() {
            if (!guard) {
                return false;
            }
            guard->m_screens.app.defaults.remove(RecentAccAppNodeKey);
            guard->m_accNode.reset();
            guard->updateModeAndNodeDisplay();
            return true;
        };
        CVCustomerIconTitleAlertWindow::show(
            {}, QStringLiteral("icon_alertWindow_header_info"),
            QStringLiteral("当前线路加速失败，是否切换为智能线路进行"), true,
            {QStringLiteral("取消"), QStringLiteral("确定")},
            {CVCustomerIconTitleAlertWindow::ButtonType::highlight, CVCustomerIconTitleAlertWindow::ButtonType::normal},
            false,
            [guard, toAutomatic]() {
                if (toAutomatic()) {
                    guard->m_nodeChooseView->show(guard->window());
                }
            },
            [toAutomatic]() { toAutomatic(); });
    });
}

void AppNewAccViewController::showAccError(const QString& text)
{
    m_errorLabel->setFullText(text);
    m_errorLabel->setToolTip(text); // the whole message, with its error code, where the line cuts it
    m_errorLabel->show();
    m_serviceBtn->show();
}

void AppNewAccViewController::hideAccError()
{
    // Only hidden: the text stays in the label, so errorText still returns the last error after
    // this. Ask errorShown to learn whether it is on screen.
    m_errorLabel->hide();
    m_serviceBtn->hide();
}

QString AppNewAccViewController::errorText() const
{
    return m_errorLabel->fullText();
}

bool AppNewAccViewController::errorShown() const
{
    // isHidden tells the label's own state, whatever its parents do. isVisible would be false
    // whenever the page itself is not shown, and an error would then seem to be gone. The two
    // notice tests below rely on the same distinction.
    return !m_errorLabel->isHidden();
}

bool AppNewAccViewController::noticeShown() const
{
    return !m_advNoticeBgView->isHidden();
}

bool AppNewAccViewController::noticeButtonShown() const
{
    // Independent of the bar: for a notice that leads somewhere but may not be seen now, this is
    // true while noticeShown is false.
    return !m_noticeBtn->isHidden();
}

void AppNewAccViewController::checkLoginStatus()
{
    // The check has to come first, because the credential is read through userInfo, which is there
    // only for a signed-in user. The request gets an empty callback, so this page takes nothing
    // from the answer directly.
    if (!m_screens.isSignedIn()) {
        return;
    }
    m_screens.app.users.requestLoginStatus(m_screens.app.userState.userInfo->login_credential, {});
}

// One gate for each kind, so a new question about the notice makes only older notice answers void
// and leaves banners still on their way valid. A value outside the three kinds ends at the news
// gate.
AnswerGate& AppNewAccViewController::operateGate(int kind)
{
    switch (static_cast<EOperateDataType>(kind)) {
    case EOperateDataType::notice:
        return m_noticeGate;
    case EOperateDataType::banner:
        return m_bannerGate;
    case EOperateDataType::news:
        break;
    }
    return m_newsGate;
}

// Asks for several kinds at once and draws them together when the last answer is in, so the page
// does not shift piece by piece. Answers are stored in the members as they come; `leave`, called
// once for each kind, does the drawing.
void AppNewAccViewController::loadOperateData(const QList<int>& kinds)
{
    if (kinds.isEmpty()) {
        return;
    }
    // Each kind shows only the answer to its latest question: a slower answer to an earlier one
    // (the screen shown again, the zone changed) is dropped.
    QHash<int, AnswerGate::Ticket> tickets;
    // All tickets are taken, and the counter below is set, before the first request goes out. An
    // answer that came during the request call itself would thus still find the full count.
    for (int kind : kinds) {
        tickets.insert(kind, operateGate(kind).ask());
    }
    // Shared by all copies of `leave`. For the three kinds of showEvent it starts at 3, and each
    // answer takes one off, be it good, failed or overtaken. Every path of a request must
    // therefore call `leave` exactly once: a missing call would keep the whole group from being
    // drawn.
    auto pending = std::make_shared<int>(static_cast<int>(kinds.size()));
    QPointer<AppNewAccViewController> guard(this);
    const auto leave = [guard, pending, kinds, tickets]() {
        if (--*pending > 0 || !guard) {
            return;
        }
        for (int kind : kinds) {
            // A kind asked again meanwhile is left to the newer group. If going off asks for the
            // notice while the group of showEvent is still waiting, that older group draws the
            // banners and news but not the notice.
            if (!tickets.value(kind)) {
                continue;
            }
            switch (static_cast<EOperateDataType>(kind)) {
            case EOperateDataType::notice: {
                // A notice with after_acct 1 is shown only while the acceleration is on: hidden at
                // off or connecting, shown at on. With other values it is shown in any state, and
                // without a notice the bar is hidden.
                const std::optional<NoticeDataInfo>& notice = guard->m_noticeData;
                const bool visible =
                    notice && !(notice->after_acct == 1 && guard->m_acc.uiStatus() != EAcceleratorUIStatus::on);
                guard->m_advNoticeBgView->setVisible(visible);
                if (visible) {
                    guard->m_screens.app.reports.reportActionEvent(QStringLiteral("app_tips_view"));
                }
                // A notice without a destination keeps its text but loses its button, since a
                // click would lead nowhere.
                guard->m_noticeBtn->setVisible(notice &&
                                               leadsSomewhere(notice->redirect_way, notice->redirect_content));
                guard->m_noticeLabel->setText(notice ? notice->notice_title : QString());
                break;
            }
            case EOperateDataType::banner:
                guard->m_advBannerBgView->setVisible(!guard->m_bannerDatas.isEmpty());
                guard->m_bannerView->reloadData(guard->m_bannerDatas);
                break;
            case EOperateDataType::news:
                guard->m_newsView->setDataSources(guard->m_newsDatas);
                // 36 pixels for each title and at most four titles high: 3 give 108, 6 give 144,
                // and none gives 0, which hides the view two lines further down.
                guard->m_newsHeight = std::min<int>(static_cast<int>(guard->m_newsDatas.size()) * 36, 144);
                guard->m_newsView->setFixedHeight(guard->m_newsHeight);
                guard->m_newsView->setVisible(guard->m_newsHeight > 0);
                break;
            }
        }
    };
    AppContext& app = m_screens.app;
    for (int kind : kinds) {
        const AnswerGate::Ticket ticket = tickets.value(kind);
        switch (static_cast<EOperateDataType>(kind)) {
        case EOperateDataType::notice:
            // A selected zone equal to the page's own game id is sent as 0; any other zone goes
            // out unchanged.
            AccOperateDataManager::fetchGameNotices(
                app, kAppAccGameId, m_acc.selectedZoneId() == kAppAccGameId ? 0 : m_acc.selectedZoneId(),
                [guard, ticket, leave](const QList<NoticeDataInfo>& notices) {
                    // The ticket guards the stored data as well as the drawing, or a slow old
                    // answer could overwrite a newer one. Only the first notice is used, and an
                    // empty list clears the one held so far.
                    if (guard && ticket) {
                        guard->m_noticeData = notices.isEmpty() ? std::nullopt : std::optional(notices.first());
                    }
                    leave();
                });
            break;
        case EOperateDataType::banner:
            app.network.request(HttpMethod::Get,
                                app.config.apiUrl(QStringLiteral("/api/common_bll/v1/client_advertisements")),
                                {{QStringLiteral("client_type"), QStringLiteral("mac")},
                                 {QStringLiteral("client_version"), app.config.appVersion},
                                 {QStringLiteral("adv_type"), QStringLiteral("MAC_MAIN_OP")}},
                                {}, [guard, ticket, leave](const ApiResponse& response) {
                                    if (guard && ticket) {
                                        guard->m_bannerDatas = AccOperateDataManager::parseBanners(response);
                                    }
                                    leave();
                                });
            break;
        case EOperateDataType::news:
            AccOperateDataManager::fetchGameNews(app, kAppAccGameId,
                                                 [guard, ticket, leave](const QList<NewsDataInfo>& news) {
                                                     if (guard && ticket) {
                                                         guard->m_newsDatas = news;
                                                     }
                                                     leave();
                                                 });
            break;
        }
    }
}

void AppNewAccViewController::requestSupportApps()
{
    // One question on its way at a time; one that failed or timed out is asked again when the
    // screen is next shown. Only the latest question's answer is taken.
    if (m_appsAsked) {
        return;
    }
    m_appsAsked = true;
    const AnswerGate::Ticket ticket = m_appsGate.ask();
    m_screens.app.network.request(
        HttpMethod::Get, m_screens.app.config.apiUrl(QStringLiteral("/api/common_bll/v1/speedup_app")),
        {{QStringLiteral("app_terminal"), QStringLiteral("MAC")}}, {}, [this, ticket](const ApiResponse& response) {
            if (!ticket) {
                return;
            }
            // Cleared before the success check, so that a failed question can be asked again at
            // the next show.
            m_appsAsked = false;
            if (!response.success) {
                return; // the panel stays as it was
            }
            // Two lists bring the installed applications to the front while each group keeps the
            // server's order: for A missing, B and C installed, the result is B, C, A.
            QList<SupportAccAppInfo> installed;
            QList<SupportAccAppInfo> notInstalled;
            for (const QJsonValue& entry :
                 Json::arrayValue(Json::dictionaryValue(response.result).value(QStringLiteral("app_info")))) {
                const SupportAccAppInfo app = SupportAccAppInfo::fromJson(entry);
                (CommonTool::isAppInstalled(app.app_package_name) ? installed : notInstalled).append(app);
            }
            // Set even when the list is empty: a good answer ends the asking, and later shows do
            // not request the applications again.
            m_appsLoaded = true;
            showSupportApps(installed, notInstalled);
        });
}

void AppNewAccViewController::showSupportApps(const QList<SupportAccAppInfo>& installed,
                                              const QList<SupportAccAppInfo>& notInstalled)
{
    const QList<SupportAccAppInfo> all = installed + notInstalled;
    m_appListBgView->setVisible(!all.isEmpty());
    // The small panel has room for two rows of four; with fewer than eight applications mid
    // returns what there is. The sliding panel below gets the full list.
    m_appListView->setApps(all.mid(0, 8));
    // The first request is made in the constructor, so its answer may come before the page is on
    // screen; the view is reported only when it can be seen.
    if (!all.isEmpty() && isVisible()) {
        m_screens.app.reports.reportActionEvent(QStringLiteral("open_app_view"));
    }
    m_appMoreView->appListView()->setApps(all);
}
