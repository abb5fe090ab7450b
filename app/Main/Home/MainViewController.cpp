// See MainViewController.h.
#include "MainViewController.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/GradientLayers.h"
#include "Common/HexColor.h"
#include "Common/HoverStyleButton.h"
#include "Common/ImageLoader.h"
#include "Common/LeftClick.h"
#include "Common/OverlayPlacement.h"
#include "Common/UiHelpers.h"
#include "Common/WJCycleScrollView.h"
#include "Common/WJToastView.h"
#include "Common/WindowOwner.h"
#include "Main/GameAccDetail/AccelerationScreens.h"
#include "Main/Home/InformationCenter/InformationCenterWindowController.h"
#include "Main/Home/Views/CVMainViewAdvView.h"
#include "Main/Home/Views/CVSettingPopoverContentViewController.h"
#include "Main/Home/Views/HomeFunctionItemContent.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Main/PersonalCenter/ViewControllers/PersanalCenterMainViewController.h"
#include "Main/PersonalCenter/Views/CVMainViewTopUserInfoView.h"
#include "Network/JsonValue.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Runs the main window: a sidebar with a banner below its rows, a top bar, and a stack of screens
// made when first chosen. A new current row, from a click or from selectSidebarItem, reaches
// sidebarSelectionChanged, which may refuse it; applySelection then redraws the rows, asks for the
// banner again and brings the screen forward. Notifications refresh the user area and the unread
// dot, or log the user out and lead to the login window. The window and the last pointer position
// sit in file-level variables that static accessors hand out.
QPointer<MainViewController> g_mainVC;
QPoint g_lastMouseLocation;
constexpr int SidebarWidth = 96;
} // namespace

// Null before the window is constructed and again after it is destroyed, because g_mainVC is a
// QPointer; callers have to allow for that.
MainViewController* MainViewController::mainVC()
{
    return g_mainVC;
}

// In the main window's own coordinates, as eventFilter stores it; (0, 0) until the first pointer
// move is seen.
QPoint MainViewController::lastMouseLocation()
{
    return g_lastMouseLocation;
}

// Puts the name together from two parts: appAcc while selected gives
// "icon_main_item_acc_selected", userCenter otherwise gives "icon_main_item_me_normal".
QString MainViewController::iconName(MainItemType type, bool selected)
{
    const char* base = type == MainItemType::appAcc ? "acc" : type == MainItemType::gameAcc ? "gameAcc" : "me";
    return QStringLiteral("icon_main_item_%1_%2")
        .arg(QLatin1String(base), selected ? QStringLiteral("selected") : QStringLiteral("normal"));
}

QString MainViewController::title(MainItemType type)
{
    switch (type) {
    case MainItemType::appAcc:
        return QStringLiteral("影音加速");
    case MainItemType::gameAcc:
        return QStringLiteral("游戏加速");
    case MainItemType::userCenter:
        return QStringLiteral("个人中心");
    }
    return {};
}

// A MainScreens passed in is used but not owned, so it has to outlive the window; with null the
// window makes AccelerationScreens and owns it. setupUI comes before the first selection, which
// needs the table's rows and the screen stack to exist.
MainViewController::MainViewController(AppContext& context, MainScreens* screens, QWidget* parent)
    : QMainWindow(parent), m_ctx(context), m_ownScreens(screens ? nullptr : std::make_unique<AccelerationScreens>()),
      m_screens(screens ? screens : m_ownScreens.get()), m_view(new QWidget(this)), m_leftBgView(new QWidget(m_view)),
      m_functionItemsTable(new QListWidget(m_leftBgView)), m_bannerBackView(new QWidget(m_leftBgView)),
      m_bannerView(new WJCycleScrollView(m_bannerBackView)), m_contentView(new QWidget(m_view)),
      m_topUserView(new CVMainViewTopUserInfoView(context)), m_infoCenterButton(new CVHoverButton()),
      m_infoRedPoint(new QWidget(m_infoCenterButton)), m_customerServerButton(new CVHoverButton()),
      m_settingButton(new CVHoverButton()), m_popoverContentVC(new CVSettingPopoverContentViewController(context))
{
    setObjectName(QStringLiteral("MainViewController"));
    setWindowTitle(QStringLiteral("Corvane"));
    setWindowIcon(Ui::icon(QStringLiteral("corvane")));
    g_mainVC = this;
    Ui::setMainContentView(m_view);
    Ui::ownWindowsBy(this); // every other window the app opens belongs to this one
    setupUI();
    fetchNotices();
    selectSidebarItem(0);
    connect(&m_ctx.center, &NotificationCenter::posted, this, &MainViewController::onNotification);
    qApp->installEventFilter(this); // where the pointer moves, for the game catalogue
}

// Both were made without a parent widget, so they are deleted here. The information centre's
// window is still null if it was never opened, and deleting null does nothing.
MainViewController::~MainViewController()
{
    delete m_popoverContentVC;
    delete m_informationCenterWindow;
}

void MainViewController::setupUI()
{
    resize(1000, 660);
    setMinimumSize(900, 600);
    m_view->setObjectName(QStringLiteral("mainView"));
    m_view->setAttribute(Qt::WA_StyledBackground);
    m_view->setStyleSheet(QStringLiteral("#mainView { background: rgb(6,16,25); }"));
    setCentralWidget(m_view);

    // The sidebar: rows 64 high that draw their own selection.
    m_leftBgView->setObjectName(QStringLiteral("leftBgView"));
    m_leftBgView->setFixedWidth(SidebarWidth);
    auto* logo = new QLabel(m_leftBgView);
    logo->setPixmap(Ui::pixmap(QStringLiteral("corvane"), QSize(40, 40)));
    logo->setAlignment(Qt::AlignCenter);
    m_functionItemsTable->setObjectName(QStringLiteral("functionItemsTable"));
    m_functionItemsTable->setFrameShape(QFrame::NoFrame);
    m_functionItemsTable->setStyleSheet(QStringLiteral("QListWidget { background: transparent; outline: none; } "
                                                       "QListWidget::item, QListWidget::item:selected { background: "
                                                       "transparent; }"));
    m_functionItemsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_functionItemsTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int row = 0; row < m_functionItems.size(); ++row) {
        auto* item = new QListWidgetItem(m_functionItemsTable);
        item->setSizeHint(QSize(SidebarWidth, 64));
        auto* cell = new HomeFunctionItemContent();
        cell->setObjectName(QStringLiteral("content"));
        // The cell has to be attached to its item before reloadSidebarRow, which finds it through
        // itemWidget. No row has been accepted yet, so each one starts with its unselected look.
        m_functionItemsTable->setItemWidget(item, cell);
        reloadSidebarRow(row);
    }
    Ui::chooseRowsByLeftClick(m_functionItemsTable);
    connect(m_functionItemsTable, &QListWidget::currentRowChanged, this, [this]() { sidebarSelectionChanged(); });
    // The sidebar's 96 less 16 makes the banner 80 wide; centred in the column, it keeps 8 free on
    // either side.
    m_bannerBackView->setFixedSize(SidebarWidth - 16, 110);
    m_bannerView->setGeometry(0, 0, SidebarWidth - 16, 110);
    m_bannerView->imageFetcher = [this](const QString& url, std::function<void(const QImage&)> done) {
        ImageLoader::load(m_ctx, url, std::move(done));
    };
    QPointer<MainViewController> self(this);
    // The click handler holds a QPointer instead of the bare window, so a click that comes after
    // the window is gone does nothing.
    m_bannerView->itemClick = [self](int index) {
        if (self) {
            self->openBannerItem(index);
        }
    };
    // Hidden until handleLeftCornerBanner has an advert to put in it.
    m_bannerView->hide();
    auto* side = new QVBoxLayout(m_leftBgView);
    side->setContentsMargins(0, 20, 0, 16);
    side->setSpacing(16);
    side->addWidget(logo);
    side->addWidget(m_functionItemsTable, 1);
    side->addWidget(m_bannerBackView, 0, Qt::AlignHCenter);

    // The right side: the top bar over the screen.
    auto* right = new QVBoxLayout();
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(buildTopBar());
    m_contentView->setObjectName(QStringLiteral("contentView"));
    m_contentView->installEventFilter(this); // its backdrop follows its size
    m_leftBgView->installEventFilter(this);
    m_screensLayout = new QStackedLayout(m_contentView);
    m_screensLayout->setContentsMargins(0, 0, 0, 0);
    right->addWidget(m_contentView, 1);
    auto* layout = new QHBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_leftBgView);
    layout->addLayout(right, 1);

    m_popoverContentVC->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Its point lies two button widths and 10 left of the settings button, level with the button's
    // middle; the popover, which draws no arrow, hangs centred under it, 10 below, wherever the
    // button goes while it is open.
    OverlayPlacement::keep(
        m_popoverContentVC,
        [](const QWidget&, const QWidget& button) {
            // With the button at 32 by 32, the point is 74 left of its left edge and 16 below its
            // top, so the popover's top edge lies 26 below the top of the button.
            const QPoint point = button.mapToGlobal(QPoint(-(button.width() * 2 + 10), button.height() / 2));
            return QRect(point.x() - PopoverSize.width() / 2, point.y() + 10, PopoverSize.width(),
                         PopoverSize.height());
        },
        m_settingButton);
    m_popoverContentVC->closeCallback = [self]() {
        if (self) {
            self->m_popoverContentVC->hide();
        }
    };
    updateTopUserView();
}

// Fills the bar with widgets the constructor made without a parent; adding them to the bar's
// layout makes them its children, and with that the window's. The leading stretch keeps them at
// the right end.
QWidget* MainViewController::buildTopBar()
{
    auto* bar = new QWidget();
    bar->setFixedHeight(56);
    const auto setImages = [](CVHoverButton* button, const char* normal, const char* hover) {
        button->normalImage = Ui::icon(QLatin1String(normal));
        button->hoverImage = Ui::icon(QLatin1String(hover));
        button->normalBoardColor.reset();
        // The button's icon is read back from normalImage, so that has to be set first.
        button->setIcon(*button->normalImage);
        button->setIconSize(QSize(22, 22));
        button->setFixedSize(32, 32);
    };
    setImages(m_customerServerButton, "icon_common_serverCustomer_nomal", "icon_common_serverCustomer_hover");
    setImages(m_infoCenterButton, "icon_common_infoCenter_nomal", "icon_common_infoCenter_hover");
    setImages(m_settingButton, "icon_common_setting_normal", "icon_common_setting_hover");
    m_customerServerButton->setToolTip(QStringLiteral("客服"));
    m_infoCenterButton->setToolTip(QStringLiteral("消息中心"));
    m_settingButton->setToolTip(QStringLiteral("设置"));
    m_infoRedPoint->setObjectName(QStringLiteral("infoRedPoint"));
    m_infoRedPoint->setAttribute(Qt::WA_StyledBackground);
    m_infoRedPoint->setStyleSheet(QStringLiteral("#infoRedPoint { background: rgb(255,91,91); border-radius: 2px; }"));
    // The dot is a child of the 32 by 32 button and lies near its top right corner, covering x 23
    // to 28 and y 5 to 10. refreshInfoRedPoint decides when it shows.
    m_infoRedPoint->setGeometry(23, 5, 5, 5);
    m_infoRedPoint->hide();
    connect(m_infoCenterButton, &QPushButton::clicked, this, &MainViewController::infoButtonClicked);
    connect(m_customerServerButton, &QPushButton::clicked, this, &MainViewController::customerServerClicked);
    connect(m_settingButton, &QPushButton::clicked, this, &MainViewController::toggleSettingsPopover);
    // Goes through the table like a click on the row does, so the request can be refused in the
    // same way while a game is starting.
    connect(m_topUserView, &CVMainViewTopUserInfoView::userCenterRequested, this,
            [this]() { m_functionItemsTable->setCurrentRow(UserCenterIndex); });
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);
    row->addStretch();
    row->addWidget(m_topUserView);
    row->addWidget(m_infoCenterButton);
    row->addWidget(m_customerServerButton);
    row->addWidget(m_settingButton);
    return bar;
}

// The user information is updated before the width is taken, because titleWidth has to measure the
// new title. Runs once at the end of setupUI and again when the login state or the user
// information changes.
void MainViewController::updateTopUserView()
{
    m_topUserView->updateUserInfo();
    // As wide as its title asks, or what the bar has left beside its buttons (the title ends in "…").
    m_topUserView->setMaximumWidth(m_topUserView->titleWidth());
}

// Draws a row from m_selectedItemIndex, not from the table's current row, so a choice that is
// refused never shows as selected. A row without a cell is left alone.
void MainViewController::reloadSidebarRow(int row)
{
    auto* cell =
        qobject_cast<HomeFunctionItemContent*>(m_functionItemsTable->itemWidget(m_functionItemsTable->item(row)));
    if (!cell) {
        return;
    }
    const bool selected = m_selectedItemIndex && *m_selectedItemIndex == row;
    const MainItemType type = m_functionItems.at(row);
    cell->nameLabel()->setText(title(type));
    cell->icon()->setPixmap(Ui::pixmap(iconName(type, selected), QSize(24, 24)));
    cell->itemSelected = selected;
    cell->updateLook();
}

// The way to choose a screen from code. An index outside the list is ignored. If the table already
// stands on the row, setCurrentRow would emit nothing, so the change is run directly;
// sidebarSelectionChanged then drops it if that row was accepted before.
void MainViewController::selectSidebarItem(int index)
{
    if (index < 0 || index >= m_functionItems.size()) {
        return;
    }
    if (m_functionItemsTable->currentRow() != index) {
        m_functionItemsTable->setCurrentRow(index); // runs the selection change
        return;
    }
    sidebarSelectionChanged();
}

// Compares the table's current row with m_selectedItemIndex, the row last accepted. No current row
// (-1) and the accepted row itself are both ignored, so choosing the same screen twice neither
// reloads it nor asks for the banner again.
void MainViewController::sidebarSelectionChanged()
{
    const int row = m_functionItemsTable->currentRow();
    if (row < 0 || (m_selectedItemIndex && *m_selectedItemIndex == row)) {
        return;
    }
    if (m_screens->isGameStartUnderWay()) {
        WJToastView::show(QStringLiteral("正在加速中，请稍后再进行其它操作"));
        // The previous row stays the selected one.
        QSignalBlocker block(m_functionItemsTable);
        // m_selectedItemIndex has not changed yet, so it still names the row to go back to: with
        // row 0 accepted and row 2 clicked, the table returns to 0. Signals are blocked so that
        // this step back does not run the method again.
        m_functionItemsTable->setCurrentRow(m_selectedItemIndex.value_or(0));
        return;
    }
    // The old index is kept because applySelection has to redraw that row too, and the new one is
    // stored first because reloadSidebarRow compares against it.
    const std::optional<int> previous = m_selectedItemIndex;
    m_selectedItemIndex = row;
    applySelection(previous);
}

// Makes a screen on its first request and returns the same one from then on, so a screen keeps its
// state while others are shown. It does not put the screen into the stack; applySelection does
// that.
QWidget* MainViewController::screenAt(int index)
{
    switch (m_functionItems.value(index)) {
    case MainItemType::appAcc:
        if (!m_appAccVC) {
            m_appAccVC = m_screens->makeAppAccScreen(m_ctx);
        }
        return m_appAccVC;
    case MainItemType::gameAcc:
        if (!m_gameAccVC) {
            m_gameAccVC = m_screens->makeGameAccScreen(m_ctx);
        }
        return m_gameAccVC;
    case MainItemType::userCenter:
        return personalCenter();
    }
    return nullptr;
}

// Made on first use, whether the sidebar or another caller asks first. Until the user centre has
// been chosen once, the returned widget has no parent and is not in the stack.
PersanalCenterMainViewController* MainViewController::personalCenter()
{
    if (!m_personalCenterVC) {
        m_personalCenterVC = new PersanalCenterMainViewController(m_ctx);
    }
    return m_personalCenterVC;
}

// Carries out a choice that sidebarSelectionChanged has accepted. On the first selection there is
// no previous row, and only the new one is drawn.
void MainViewController::applySelection(std::optional<int> previous)
{
    if (previous) {
        reloadSidebarRow(*previous);
    }
    reloadSidebarRow(m_selectedItemIndex.value_or(0));
    const int index = m_selectedItemIndex.value_or(0);
    const MainItemType type = m_functionItems.at(index);
    // The login status is asked for each time the user centre is chosen, not just the first time.
    // The sign-in test comes first because the credential is read through userInfo.
    if (type == MainItemType::userCenter && m_ctx.users.isSignedIn()) {
        m_ctx.users.requestLoginStatus(m_ctx.userState.userInfo->login_credential, {});
    }
    // The detail panel belongs to the game screen, so choosing any other screen dismisses it.
    if (type != MainItemType::gameAcc) {
        m_screens->dismissGameDetail();
    }
    fetchLeftCornerBanner();
    QWidget* screen = screenAt(index);
    // indexOf gives -1 until the screen's first showing. Adding it then makes it a child of
    // m_contentView; on later choices it is only brought to the front.
    if (m_screensLayout->indexOf(screen) < 0) {
        m_screensLayout->addWidget(screen);
    }
    m_screensLayout->setCurrentWidget(screen);
    m_currentVC = screen;
}

void MainViewController::fetchNotices()
{
    InfomationCenterModel::request(m_ctx, m_noticesGate.ask(),
                                   [this](const ApiResponse& answer) { handleNotices(answer); });
}

// A failed answer changes nothing: the previous messages and the dot stay as they were.
void MainViewController::handleNotices(const ApiResponse& answer)
{
    if (!answer.success) {
        return;
    }
    m_infomationDataArray = InfomationCenterModel::listFromAnswer(answer.result);
    refreshInfoRedPoint();
}

// Takes the read state afresh from the local store, so it serves both a new list and the
// notification that a message was read, without asking the server again. An empty list hides the
// dot.
void MainViewController::refreshInfoRedPoint()
{
    bool unread = false;
    // The loop does not stop at the first unread message, because is_read is brought up to date in
    // each entry on the way.
    for (InfomationCenterModel& message : m_infomationDataArray) {
        message.is_read = m_ctx.dbManager.isMessageRead(message.message_id);
        unread |= !message.is_read;
    }
    m_infoRedPoint->setVisible(unread);
}

// Screens can be switched faster than answers arrive, so each request takes a new ticket, and the
// callback uses the answer only if its ticket still holds and the window still exists.
void MainViewController::fetchLeftCornerBanner()
{
    QPointer<MainViewController> self(this);
    const AnswerGate::Ticket ticket = m_bannerGate.ask(); // asked again on every screen chosen
    m_ctx.network.request(HttpMethod::Get,
                          m_ctx.config.apiUrl(QStringLiteral("/api/common_bll/v1/client_advertisements")),
                          {{QStringLiteral("client_type"), QStringLiteral("mac")},
                           {QStringLiteral("client_version"), m_ctx.tool.appVersion()},
                           {QStringLiteral("adv_type"), QStringLiteral("MAC_LEFT_CORNER")}},
                          {}, [self, ticket](const ApiResponse& answer) {
                              if (self && ticket) {
                                  self->handleLeftCornerBanner(answer);
                              }
                          });
}

// A failed answer leaves the banner as it is, while a successful one without adverts hides it. Of
// several adverts only the first is used, so the banner has one image and index 0 is the one that
// opens a link.
void MainViewController::handleLeftCornerBanner(const ApiResponse& answer)
{
    if (!answer.success) {
        return;
    }
    const QList<HomeBannerItemModel> adverts = HomeBannerItemModel::listFromAnswer(answer.result);
    if (adverts.isEmpty()) {
        m_bannerView->hide();
        return;
    }
    const HomeBannerItemModel& first = adverts.first();
    // Stored as a copy, because the list it comes from ends with this method while a click may
    // come much later.
    m_bannerItems = {first};
    m_bannerView->setImagesGroup({first.resourceURI});
    m_bannerView->show();
    // Reported for each accepted answer that carries an advert, so the same advert is counted
    // again when another screen is chosen.
    m_ctx.reports.reportActionEvent(
        QStringLiteral("bottomleft_activity_banner_show"),
        {{QStringLiteral("action_extra_info"), QJsonObject{{QStringLiteral("adv_id"), first.id}}}});
}

void MainViewController::openBannerItem(int index)
{
    if (index >= 0 && index < m_bannerItems.size()) {
        Ui::openWebLink(m_bannerItems.at(index).redirectURL);
    }
}

// Made on first use and kept, so later openings show the same window; showWindow asks for the
// messages again each time.
InformationCenterWindowController* MainViewController::informationCenterWindow()
{
    if (!m_informationCenterWindow) {
        m_informationCenterWindow = new InformationCenterWindowController(m_ctx);
    }
    return m_informationCenterWindow;
}

void MainViewController::infoButtonClicked()
{
    informationCenterWindow()->showWindow();
}

void MainViewController::customerServerClicked()
{
    CustomerServerWindowController::shared(m_ctx).showWindow();
}

// The popover's login state is refreshed before it is shown, so it opens with the current one.
void MainViewController::toggleSettingsPopover()
{
    m_popoverContentVC->updateLoginState();
    if (m_popoverContentVC->isVisible()) {
        m_popoverContentVC->hide();
        return;
    }
    m_popoverContentVC->show();
}

// The first call makes the view, hidden and kept over the whole of m_view; showing it is left to
// the caller. Later calls return the same view while it exists and null after that, so callers
// have to check.
CVMainViewAdvView* MainViewController::mainAdvView()
{
    if (!m_mainAdvView && !m_advShown) {
        m_advShown = true; // once gone, it is not put back for the rest of the run
        m_mainAdvView = new CVMainViewAdvView(m_ctx, m_view);
        m_mainAdvView->hide();
        OverlayPlacement::keep(m_mainAdvView, &OverlayPlacement::fill);
    }
    return m_mainAdvView;
}

// Sends each notification to its handler; names not listed here are ignored. Only the expired
// login passes its object on, since that may carry the text to show.
void MainViewController::onNotification(const QString& name, const QVariant& object)
{
    if (name == Notification::LoginStateChange || name == Notification::UserInfoUpdate) {
        updateTopUserView();
    } else if (name == Notification::ForceLogout) {
        handleForceLogout();
    } else if (name == Notification::LoginStatuOverTime) {
        handleLoginExpired(object);
    } else if (name == QLatin1String("kInformationReadStateChangeNotification")) {
        refreshInfoRedPoint();
    }
}

// Logs out at once, but the login window waits for the user: it opens half a second after the
// alert's button is pressed. The window is checked again when that time is up, as it may have
// closed meanwhile.
void MainViewController::handleForceLogout()
{
    m_ctx.users.logout();
    QPointer<MainViewController> self(this);
    CVCustomerIconTitleAlertWindow::showSingleButton(
        QStringLiteral("下线通知"), QStringLiteral("icon_alertWindow_header_info"),
        QStringLiteral("由于本账号登录设备数过多，已被选择下\n线。如非本人操作，请及时更改密码"),
        QStringLiteral("登录"), true, false, [self]() {
            QTimer::singleShot(500, self, [self]() {
                if (self) {
                    LoginWindowController::showLogin(self->m_ctx);
                }
            });
        });
}

// The logout happens whatever the notification carries. Only a string object, even an empty one,
// also brings the toast and, one second later, the login window; an empty string is replaced by a
// general text. The timer is tied to this window and does not fire once the window is gone.
void MainViewController::handleLoginExpired(const QVariant& object)
{
    m_ctx.users.logout();
    if (object.typeId() != QMetaType::QString) {
        return;
    }
    const QString text = object.toString();
    WJToastView::show(text.isEmpty() ? QStringLiteral("登录过期") : text, {}, Qt::white, m_view, 2.0);
    QTimer::singleShot(1000, this, [this]() { LoginWindowController::showLogin(m_ctx); });
}

// Serves two uses: the filters on the content view and the sidebar, which redraw their gradients
// on a resize, and the filter on the application, which follows the pointer. It only watches; the
// result comes from QMainWindow, so events go on to their targets.
bool MainViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The backdrops of the screens and of the sidebar: diagonal gradients over their whole size.
    if (event->type() == QEvent::Resize && watched == m_contentView) {
        Ui::addGradient(m_contentView, Ui::fromHex(QStringLiteral("#212427")), Ui::fromHex(QStringLiteral("#15181B")),
                        {}, QPointF(0.31, 0.02), QPointF(0.97, 0.97));
    } else if (event->type() == QEvent::Resize && watched == m_leftBgView) {
        Ui::addGradient(m_leftBgView, Ui::fromHex(QStringLiteral("#2C2E30")), Ui::fromHex(QStringLiteral("#1E2224")),
                        {}, QPointF(0.33, 0.01), QPointF(1.12, 1.12));
    }
    // The widget test has to come before the cast, because an application filter also sees events
    // for objects that are not widgets. Moves over popups and other windows are left out, since
    // their window() is not this one.
    if (event->type() == QEvent::MouseMove && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // Taken from the global position, because the event's local one is relative to whichever
        // child lies under the pointer.
        g_lastMouseLocation = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    }
    return QMainWindow::eventFilter(watched, event);
}
