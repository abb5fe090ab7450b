// See GameAccDetailView.h. The display state and what each shows:
//   getAccInfo: "starting" bar, ring 0 → 30 % in 3 s, controls off
//   off: start button (retry while an error shows), game picture, controls on
//   on: stop and open-game buttons, the turning ring (after the progress ring reached 100 %)
//   connecting: "starting" bar, ring → 60 % in 0.5 s, controls off
//   disconnecting: stopping indicator, game picture, controls off
#include "GameAccDetailView.h"

#include "AccOperateDataManager.h"
#include "Common/Animations.h"
#include "Common/AnswerGate.h"
#include "Common/AppImages.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/HoverStyleButton.h"
#include "Common/ImageViews.h"
#include "Common/KVRouterManager.h"
#include "Common/KeyboardAccess.h"
#include "Common/OverlayPlacement.h"
#include "Common/RoundedBoxView.h"
#include "Common/WJToastView.h"
#include "GameScreens.h"
#include "Main/AppAcc/Views/MarqueeLabel.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAcc/Windows/KVServerNodeChooseWindowController.h"
#include "Network/CommonTool.h"
#include "Network/NetTypeString.h"
#include "Views/Banner/AccBannerScrollView.h"
#include "Views/CircularProgressBarView.h"
#include "Views/GameAccAnimatedView.h"
#include "Views/GameAccBottomBtnView.h"
#include "Views/GameAccLoadingView.h"
#include "Views/GameAccSelectItemView.h"
#include "Views/GameAccSuccessAlertWindow.h"
#include "Views/GameImageLoader.h"
#include "Views/News/AccNewsInfoView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace {

// Builds and drives the game detail panel. The acceleration state is read from the shared
// GameAccController: show() stores the game and line, checkAccState() keeps, adopts or starts an
// acceleration, and the controller's signals lead through followUiStatus() to a queued
// refreshAccStatusUI(). Notices, news and banners take a second path, from fetchOperateData() to
// updateOperateView(), where tickets discard answers to outdated questions. The two paths meet in
// the notice, whose visibility can depend on the acceleration status.
QString numberWithUnit(const QString& number, const QString& unit)
{
    return QStringLiteral("%1<span style='font-size:12px;color:rgba(255,255,255,0.6)'>%2</span>").arg(number, unit);
}

// Compares the line by the selected zone's acct_id and the node's public address. A missing zone
// or node on either side gives false, so two empty lines do not count as the same line.
bool sameLine(const std::optional<GameZoneInfo>& zoneA, const std::optional<KVNodeInfoModel>& nodeA,
              const std::optional<GameZoneInfo>& zoneB, const std::optional<KVNodeInfoModel>& nodeB)
{
    return zoneA && nodeA && zoneB && nodeB && zoneA->selectedZone().acct_id == zoneB->selectedZone().acct_id &&
           nodeA->public_ip == nodeB->public_ip;
}

// The cover's box: it asks for CoverHeight and takes less where the panel has no more room.
class CoverView : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {0, GameAccDetailView::CoverHeight}; }
};

} // namespace

// The widgets are built before the signals are connected because the handlers write straight into
// them.
GameAccDetailView::GameAccDetailView(GameScreens& screens) : m_screens(screens), m_acc(screens.app.gameAcc)
{
    setupUI();
    connect(&m_acc, &GameAccController::uiStatusChanged, this, &GameAccDetailView::followUiStatus);
    connect(&m_acc, &GameAccController::accErrorChanged, this, &GameAccDetailView::showErrorLine);
    connect(&m_acc, &GameAccController::delayChanged, this, &GameAccDetailView::showDelay);
    connect(&m_acc, &GameAccController::accTimeChanged, this, [this](const QString& text) {
        m_btnView->accTimeStr = text;
        m_btnView->updateHoverStyle();
    });
}

GameAccDetailView::~GameAccDetailView() = default;

EAcceleratorUIStatus GameAccDetailView::uiStatus() const
{
    return m_acc.uiStatus();
}

EAcceleratorStatus GameAccDetailView::accStatus() const
{
    return m_acc.accStatus();
}

// Runs once, from the constructor, while the panel has no host yet. The order of creation is the
// order of the rows from top to bottom. The error, notice, banner and news rows start hidden;
// showErrorLine() and updateOperateView() bring them up when there is something to show.
void GameAccDetailView::setupUI()
{
    setAutoFillBackground(true);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("GameAccDetailView{background:#141414;}"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ViewStyle::hex("#141414"));
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(12);
    auto* top = new QHBoxLayout;
    m_closeBtn = new KVHoverButton(this);
    m_closeBtn->normalImage = Ui::icon(QStringLiteral("btn_common_back_normal"));
    m_closeBtn->hoverImage = Ui::icon(QStringLiteral("btn_common_back_hover"));
    m_closeBtn->setIcon(*m_closeBtn->normalImage);
    m_closeBtn->setIconSize(QSize(32, 32));
    m_closeBtn->setCornerRadius(10);
    m_closeBtn->setFixedSize(32, 32);
    connect(m_closeBtn, &QPushButton::clicked, this, &GameAccDetailView::dismiss);
    top->addWidget(m_closeBtn);
    m_gameNameLabel = ViewStyle::elidedLabel({}, Qt::white, 18, this);
    top->addWidget(m_gameNameLabel, 1);
    column->addLayout(top);

    // The game's picture, the shade laid over a loaded one (darkest at the bottom, where the page
    // begins), and the progress layer over both. It is CoverHeight high where the panel has room,
    // and gives way first (down to CoverMinimumHeight) where the rows below need it: at the
    // window's smallest, an error row, the notice line and a full news box still fit under it.
    m_bgContentView = new CoverView(this);
    m_bgContentView->setMinimumHeight(CoverMinimumHeight);
    auto* stack = new QGridLayout(m_bgContentView);
    stack->setContentsMargins(0, 0, 0, 0);
    m_gameIconView = new AspectFillLabel(m_bgContentView);
    m_gameCoverView = new QLabel(m_bgContentView);
    m_gameCoverView->setScaledContents(true);
    m_gameCoverView->setPixmap(Ui::pixmap(QStringLiteral("game_bg_cover")));
    m_gameCoverView->hide();
    m_accAnimatedView = new GameAccAnimatedView(m_bgContentView);
    // All three layers share one grid cell and lie over each other in the order they were created.
    // The Ignored policy keeps the size of a loaded picture out of the layout, so a large picture
    // cannot push the panel wider or higher.
    for (QWidget* layer : {static_cast<QWidget*>(m_gameIconView), static_cast<QWidget*>(m_gameCoverView),
                           static_cast<QWidget*>(m_accAnimatedView)}) {
        layer->setMinimumSize(0, 0);
        layer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        stack->addWidget(layer, 0, 0);
    }
    column->addWidget(m_bgContentView);

    m_content = new QWidget(this);
    auto* controls = new QVBoxLayout(m_content);
    controls->setContentsMargins(0, 0, 0, 0);
    m_zoneView = new QWidget(m_content);
    ViewStyle::setBox(m_zoneView, ViewStyle::hex("#FFFFFF", 0.1), 6);
    auto* zoneRow = new QHBoxLayout(m_zoneView);
    zoneRow->setContentsMargins(12, 0, 0, 0);
    m_zoneIconBtn = new KVHoverButton(m_zoneView);
    m_zoneIconBtn->normalImage = Ui::icon(QStringLiteral("icon_zone_normal"));
    m_zoneIconBtn->hoverImage = Ui::icon(QStringLiteral("icon_zone_hover"));
    m_zoneIconBtn->setIcon(*m_zoneIconBtn->normalImage);
    m_zoneIconBtn->setIconSize(QSize(20, 20));
    m_zoneIconBtn->setFixedSize(20, 20);
    connect(m_zoneIconBtn, &QPushButton::clicked, this, &GameAccDetailView::areaNodeClicked);
    zoneRow->addWidget(m_zoneIconBtn);
    m_areaView = new GameAccSelectItemView(m_zoneView);
    m_nodeView = new GameAccSelectItemView(m_zoneView);
    zoneRow->addWidget(m_areaView, 1);
    zoneRow->addWidget(m_nodeView, 1);
    controls->addWidget(m_zoneView);
    // Over the zone row, catching its clicks while the controls are off.
    m_overlayView = new QPushButton(m_content);
    m_overlayView->setFlat(true);
    m_overlayView->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    m_overlayView->hide();
    OverlayPlacement::keep(m_overlayView, &OverlayPlacement::fill, m_zoneView);
    // While a start runs the zone view takes no key either; the cover itself is no stop for Tab.
    m_overlayView->setFocusPolicy(Qt::NoFocus);
    Keyboard::markCover(m_overlayView);

    m_errorBgView = new QWidget(m_content);
    ViewStyle::setBox(m_errorBgView, ViewStyle::hex("#FF5B5B", 0.1), 8);
    m_errorMsgLabel = ViewStyle::elidedLabel({}, ViewStyle::hex("#FF5B5B"), 13, m_errorBgView);
    auto* errorRow = new QHBoxLayout(m_errorBgView);
    errorRow->addWidget(m_errorMsgLabel);
    m_errorBgView->hide();
    controls->addWidget(m_errorBgView);

    auto* delayRow = new QHBoxLayout;
    m_delayTitleLabel = ViewStyle::label(QStringLiteral("游戏延迟"), ViewStyle::hex("#FFFFFF", 0.6), 12, m_content);
    m_delayValueLabel = ViewStyle::label({}, Qt::white, 18, m_content);
    m_lossValueLabel = ViewStyle::label({}, Qt::white, 18, m_content);
    m_netValueLabel = ViewStyle::label({}, Qt::white, 14, m_content);
    // numberWithUnit() returns markup, so the format is fixed instead of being guessed from each
    // text.
    for (QLabel* value : {m_delayValueLabel, m_lossValueLabel}) {
        value->setTextFormat(Qt::RichText);
    }
    delayRow->addWidget(m_delayTitleLabel);
    delayRow->addWidget(m_delayValueLabel);
    delayRow->addSpacing(20);
    delayRow->addWidget(ViewStyle::label(QStringLiteral("丢包"), ViewStyle::hex("#FFFFFF", 0.6), 12, m_content));
    delayRow->addWidget(m_lossValueLabel);
    delayRow->addSpacing(20);
    delayRow->addWidget(ViewStyle::label(QStringLiteral("网络"), ViewStyle::hex("#FFFFFF", 0.6), 12, m_content));
    delayRow->addWidget(m_netValueLabel);
    delayRow->addStretch();
    controls->addLayout(delayRow);
    column->addWidget(m_content);

    m_btnView = new GameAccBottomBtnView(this);
    column->addWidget(m_btnView);

    // The notice line: the notice's text in green on one line (scrolling when the line is too short
    // for it), as wide as the text and 5 more, with "查看" right after it.
    m_noticeConView = new QWidget(this);
    // The label has a fixed width, so the layout cannot fit it to a new window size; eventFilter()
    // does that when this row is resized.
    m_noticeConView->installEventFilter(this);
    auto* noticeRow = new QHBoxLayout(m_noticeConView);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(NoticeButtonGap);
    m_noticeLabel = new MarqueeLabel(m_noticeConView);
    ViewStyle::setPixelFont(m_noticeLabel, 14);
    ViewStyle::setTextColor(m_noticeLabel, ViewStyle::hex("#03B78E"));
    m_noticeLabel->setFixedHeight(20);
    // Its width is set from its text (sizeNoticeLabel), not taken from the room on the line.
    m_noticeLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_noticeBtn = new KVHoverButton(m_noticeConView);
    m_noticeBtn->setText(QStringLiteral("查看"));
    m_noticeBtn->imageRight = true;
    m_noticeBtn->normalImage = Ui::icon(QStringLiteral("san_jiao_icon"));
    m_noticeBtn->hoverImage = Ui::icon(QStringLiteral("san_jiao_icon_hover"));
    m_noticeBtn->setIcon(*m_noticeBtn->normalImage);
    m_noticeBtn->setIconSize(QSize(8, 8));
    m_noticeBtn->normalBackColor = ViewStyle::hex("#03B78E", 0.2);
    m_noticeBtn->hoverBackColor = ViewStyle::hex("#03B78E", 0.4);
    m_noticeBtn->normalTitleColor = ViewStyle::hex("#03B78E");
    m_noticeBtn->hoverTitleColor = ViewStyle::hex("#22D6AA");
    m_noticeBtn->setBackgroundColor(m_noticeBtn->normalBackColor);
    m_noticeBtn->setTitleColor(*m_noticeBtn->normalTitleColor);
    m_noticeBtn->setCornerRadius(10);
    m_noticeBtn->setFixedSize(56, 20);
    connect(m_noticeBtn, &QPushButton::clicked, this, &GameAccDetailView::noticeAction);
    noticeRow->addWidget(m_noticeLabel);
    noticeRow->addWidget(m_noticeBtn);
    noticeRow->addStretch();
    m_noticeConView->hide();
    column->addWidget(m_noticeConView);

    // The banners, then the news 20 points under them when both are shown.
    auto* operateColumn = new QVBoxLayout;
    operateColumn->setSpacing(0);
    m_bannerView = new AccBannerScrollView(m_screens.app, this);
    ViewStyle::setBox(m_bannerView, QColor(0, 0, 0, 128), 12);
    m_bannerView->hide();
    operateColumn->addWidget(m_bannerView);
    // Kept as a member because updateOperateView() switches its height between 0 and 20.
    m_newsTopSpace = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    operateColumn->addSpacerItem(m_newsTopSpace);
    m_newsBgView = new RoundedBoxView(ViewStyle::hex("#FFFFFF", 0.05), 12, 0.5, ViewStyle::hex("#FFFFFF", 0.1), this);
    auto* newsFrame = new QVBoxLayout(m_newsBgView);
    newsFrame->setContentsMargins(0, 0, 0, 0);
    m_newsView = new AccNewsInfoView(m_screens.app, m_newsBgView);
    m_newsView->reportEvent = [this](const QString& event) { m_screens.app.reports.reportActionEvent(event); };
    newsFrame->addWidget(m_newsView);
    m_newsBgView->hide();
    operateColumn->addWidget(m_newsBgView);
    column->addLayout(operateColumn);
    column->addStretch();

    // Blocks hold the panel weakly: after it is gone they do nothing.
    QPointer<GameAccDetailView> guard(this);
    m_btnView->startAccBlock = [guard]() {
        if (guard) {
            guard->accelerateCurrentGame();
        }
    };
    m_btnView->stopAccBlock = [guard]() {
        if (guard) {
            guard->stopAcc();
        }
    };
    m_btnView->openGameBlock = [guard]() {
        if (guard) {
            guard->openGameClicked();
        }
    };
    m_btnView->serverBlock = [guard]() {
        if (guard) {
            CustomerServerWindowController::shared(guard->m_screens.app).showWindow();
        }
    };
    m_btnView->reportEvent = [guard](const QString& event) {
        if (guard) {
            guard->m_screens.app.reports.reportActionEvent(event);
        }
    };
    for (GameAccSelectItemView* item : {m_areaView, m_nodeView}) {
        item->clickBlock = [guard]() {
            if (guard) {
                guard->areaNodeClicked();
            }
        };
        item->hoverStateCallback = [guard](bool hovered) {
            if (guard) {
                ViewStyle::setBox(guard->m_zoneView, ViewStyle::hex("#FFFFFF", hovered ? 0.2 : 0.1), 6);
            }
        };
    }
    // Completes a start: the on case of refreshAccStatusUI() only sends the ring towards 100, and
    // showAccelerating() then brings the stop button, the turning ring and the unlocked controls.
    m_accAnimatedView->fininskBlock = [guard]() {
        if (guard) {
            guard->showAccelerating();
        }
    };
    m_accAnimatedView->progressBlock = [guard](int percent) {
        if (guard) {
            guard->m_btnView->setProgress(percent);
        }
    };
    // As large as the host (its parent) for as long as it shows, at the place its slide has reached.
    OverlayPlacement::keep(this, [](const QWidget& panel, const QWidget& host) {
        return QRect(panel.x(), 0, host.width(), host.height());
    });
    // Over the game tab it takes the keyboard as it takes the pointer; Escape is its back button.
    Keyboard::markCover(this);
    Keyboard::closeOnEscape(this, [this]() { m_closeBtn->click(); });
    hide();
}

// Opens the panel for a game, or updates it in place when it is already open on this host. The
// game and line shown until now are kept first, because checkAccState() and needsStopCurrentAcc()
// compare them with the new ones. A start needs autoAcc together with both a zone and a node;
// without one of them the panel just opens.
void GameAccDetailView::show(const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
                             const std::optional<KVNodeInfoModel>& node, QWidget* host, bool autoAcc)
{
    m_lastGame = m_gameInfo;
    m_gameInfo = game;
    m_lastZone = m_zone ? std::optional<GameZoneInfo>(m_zone->deepCopy()) : std::nullopt;
    m_lastNode = m_node ? std::optional<KVNodeInfoModel>(KVNodeInfoModel::fromJson(m_node->toJSON())) : std::nullopt;
    std::optional<GameZoneInfo> chosen = zone;
    if (chosen) {
        // The flag is looked up in the given game by the selected zone's acct_id and replaces
        // whatever the zone carried.
        chosen->selectedZone().zoneFlag = game.acctFlagOf(chosen->selectedZone().acct_id);
    }
    m_zone = chosen;
    m_node = node;
    const bool start = m_zone && m_node && autoAcc;
    // A panel sliding out is still visible, so m_dismissing has to be tested too; otherwise the
    // update would be made on a panel that hides itself a moment later.
    if (host && parentWidget() == host && isVisible() && !m_dismissing) {
        refreshGameInfo();
        checkAccState(start);
        return;
    }
    // In from the host's right edge, or from where a slide out under way has taken it.
    const int fromX = m_dismissing ? x() : (host ? host->width() : width());
    // Cleared by hand, because the slide out that slide() is about to stop no longer runs the
    // callback that would clear it.
    m_dismissing = false;
    if (host && parentWidget() != host) {
        // setParent() hides the widget, which is why the panel is placed and shown again
        // afterwards. Moving it before showing keeps it from appearing for a moment at its old
        // position.
        setParent(host);
    }
    move(fromX, 0);
    QWidget::show();
    raise();
    slide(fromX, 0);
    checkAccState(start);
    refreshGameInfo();
}

// Moves the panel along x and replaces a slide still running. If the length comes out as zero or
// less, the panel jumps to toX and done runs before this method returns; otherwise done runs when
// the animation finishes. Callers must therefore have their state ready before the call. The
// callback of a slide that gets replaced is dropped.
void GameAccDetailView::slide(int fromX, int toX, std::function<void()> done)
{
    if (m_slide) {
        m_slide->stop(); // a slide cut short does not finish
        m_slide->deleteLater();
    }
    move(fromX, 0);
    const int length = Animations::duration(SlideMs);
    if (length <= 0) {
        move(toX, 0);
        if (done) {
            done();
        }
        return;
    }
    auto* animation = new QPropertyAnimation(this, "pos", this);
    animation->setStartValue(QPoint(fromX, 0));
    animation->setEndValue(QPoint(toX, 0));
    animation->setDuration(length);
    animation->setEasingCurve(QEasingCurve::Linear);
    connect(animation, &QPropertyAnimation::finished, this, [animation, done]() {
        animation->deleteLater();
        if (done) {
            done();
        }
    });
    m_slide = animation;
    animation->start();
}

// A finished slide may still exist until its deferred deletion, so the state is checked as well
// and null is returned for it.
QPropertyAnimation* GameAccDetailView::slideAnimation() const
{
    return m_slide && m_slide->state() != QAbstractAnimation::Stopped ? m_slide.data() : nullptr;
}

// Closes the panel without touching the acceleration. Every call posts the notification and clears
// the notice, but a call during a slide out does not start a second one. The slide begins at the
// present x, so closing a panel that is still coming in turns it back from where it is, for
// example from 400 instead of 0.
void GameAccDetailView::dismiss()
{
    m_screens.app.center.post(DismissNotification);
    if (!m_dismissing) {
        // Set before slide(), because with no animation time the callback runs inside that call
        // and resets the flag; setting it afterwards would leave it true on a hidden panel.
        m_dismissing = true;
        slide(x(), width(), [this]() {
            m_dismissing = false;
            hide();
        });
    }
    m_noticeConView->hide();
    // Forgetting the title lets the same notice be reported as viewed again when the panel is next
    // opened.
    m_noticeText.clear();
    m_noticeLabel->setText(QString());
    sizeNoticeLabel();
    m_noticeData.reset();
    // What was asked for the game shown till now is of no use once the panel is closed.
    m_newsGate.drop();
    m_noticeGate.drop();
}

// Redraws everything that depends on the game and the line, then asks for fresh banners, news and
// notice. It needs m_gameInfo to be set, which show() sees to.
void GameAccDetailView::refreshGameInfo()
{
    m_screens.app.center.post(ShowedNotification);
    QLabel* icon = m_gameIconView;
    const QPixmap placeholder = Ui::pixmap(QStringLiteral("game_bg_default"));
    // The placeholder goes up first, so the previous game's picture does not stay while the new
    // one loads or when the new game has no usable image address.
    icon->setPixmap(placeholder);
    m_gameCoverView->hide();
    if (GameImageLoader::isImageAddress(m_gameInfo->background_image)) {
        QPointer<GameAccDetailView> guard(this);
        GameImageLoader::load(m_screens.app, icon, m_gameInfo->background_image, [guard, placeholder](bool loaded) {
            if (guard) {
                if (!loaded) {
                    guard->m_gameIconView->setPixmap(placeholder);
                }
                guard->m_gameCoverView->setVisible(loaded);
            }
        });
    }
    m_gameNameLabel->setFullText(m_gameInfo->game_name_cn);
    m_gameNameLabel->setToolTip(m_gameNameLabel->fullText());
    QString zoneText;
    if (m_zone) {
        zoneText = m_zone->name;
        // A valid second-level index adds that zone's name: zone A with second-level zone B reads
        // "A-B". With an index of -1, or one past the end of the list, the text stays "A".
        if (m_zone->selectSecondIndex >= 0 && m_zone->selectSecondIndex < m_zone->second_zone.size()) {
            zoneText += QStringLiteral("-") + m_zone->second_zone.at(m_zone->selectSecondIndex).name;
        }
    }
    m_areaView->setContent(QStringLiteral("请选择区服"), zoneText);
    m_nodeView->setContent(QStringLiteral("请选择节点"), m_node ? m_node->host_name : QString());
    fetchOperateData({EOperateDataType::banner, EOperateDataType::news, EOperateDataType::notice});
}

// Decides what opening the panel means for the acceleration. The same game on the same running
// line, or with its start under way, is left alone. A game that is already running but was not the
// last one shown here is adopted as running. In the remaining cases the controller takes the new
// game and line, and then either starts it or shows it as off.
void GameAccDetailView::checkAccState(bool autoAcc)
{
    AcceleratorProcessManager& manager = m_screens.acceleration;
    const bool accelerating = manager.isAccelerating();
    const EAcceleratorUIStatus shown = m_acc.uiStatus();
    if (m_lastGame && m_lastGame->game_id == m_gameInfo->game_id) {
        // Running application acceleration does not count as this game running, so it skips the
        // line comparison and goes on to the check for a start under way.
        if (accelerating && manager.accingGameId() != kAppAccGameId) {
            if (sameLine(m_lastZone, m_lastNode, m_zone, m_node)) {
                return; // the same game on the same line keeps running
            }
        } else if (shown == EAcceleratorUIStatus::getAccInfo || shown == EAcceleratorUIStatus::connecting) {
            return; // a start of this game is under way
        }
    } else if (accelerating && manager.accingGameId() == m_gameInfo->game_id) {
        m_acc.setGame(*m_gameInfo, m_zone, m_node);
        // Makes the next redraw show the running look at once, without the ring's run to 100 and
        // the success alert, since nothing was started here. That redraw clears the flag again.
        m_isImmediateSuccess = true;
        m_acc.showState(EAcceleratorUIStatus::on);
        return;
    }
    // The test for autoAcc comes first: just opening the panel for another game never stops the
    // acceleration that is running.
    const bool stopFirst = autoAcc && needsStopCurrentAcc();
    m_acc.setGame(*m_gameInfo, m_zone, m_node);
    if (autoAcc) {
        // A start on top of a running acceleration first shows disconnecting and asks for the
        // stop; otherwise the panel goes through off. beginAcc() follows in both cases.
        if (stopFirst) {
            m_acc.showState(EAcceleratorUIStatus::disconnecting);
            manager.stopAcc();
        } else {
            m_acc.showState(EAcceleratorUIStatus::off);
        }
        m_acc.beginAcc();
        return;
    }
    // The off look offers a retry while the error row shows, so an error from an earlier start is
    // removed to get the plain start button.
    m_acc.hideAccError();
    m_acc.showState(EAcceleratorUIStatus::off);
}

// Tells whether a start has to end the running acceleration first. Another title always does: with
// 12 running and 15 opened the answer is true. For the same game it depends on the line, so a new
// node address gives true and an unchanged line false. If the old or the new line is incomplete
// there is nothing to compare and the answer is false.
bool GameAccDetailView::needsStopCurrentAcc() const
{
    if (!m_screens.isAccelerating()) {
        return false;
    }
    if (m_gameInfo->game_id != m_screens.acceleration.accingGameId()) {
        return true;
    }
    if (m_lastZone && m_lastNode && m_zone && m_node) {
        return !sameLine(m_lastZone, m_lastNode, m_zone, m_node);
    }
    return false;
}

void GameAccDetailView::followUiStatus(EAcceleratorUIStatus status)
{
    // Off and disconnecting are drawn once; the others every time the pipeline sets them.
    const bool settled = status == EAcceleratorUIStatus::off || status == EAcceleratorUIStatus::disconnecting;
    if (settled && m_drawnStatus == status) {
        return;
    }
    // Noted already here, before the queued redraw runs, so a second off arriving in between is
    // dropped. refreshAccStatusUI() notes it again from the live status, which may have moved on
    // by then.
    m_drawnStatus = status;
    refreshAccStatusUIOnMain();
}

// Queued, so the drawing runs from the event loop after the code that changed the status has
// returned. The status is read at that time and not passed along, so the redraw shows the latest
// one. A panel destroyed before then gets no call.
void GameAccDetailView::refreshAccStatusUIOnMain()
{
    QMetaObject::invokeMethod(this, &GameAccDetailView::refreshAccStatusUI, Qt::QueuedConnection);
}

// Sends the ring from 0 to 0 in a hundredth of a second, which replaces a run still in progress.
void GameAccDetailView::resetRing()
{
    m_accAnimatedView->progressView()->setProgress(0, 0, 0.01);
}

// Shows or fades out the turning ring with its icon. The animation is stopped along with it, so it
// does not keep running unseen.
void GameAccDetailView::showLoadingRing(bool shown)
{
    GameAccAnimatedView::setAlpha(m_accAnimatedView->accingView(), shown ? 1 : 0);
    GameAccAnimatedView::setAlpha(m_accAnimatedView->iconView(), shown ? 1 : 0);
    if (shown) {
        m_accAnimatedView->accingView()->startAnimation();
    } else {
        m_accAnimatedView->accingView()->stopAnimation();
    }
}

// Draws the panel for the status the controller has now. When a start reaches on, the buttons and
// the lock on the controls are deliberately left as connecting set them until the ring is full and
// showAccelerating() takes over.
void GameAccDetailView::refreshAccStatusUI()
{
    m_drawnStatus = m_acc.uiStatus();
    GameAccAnimatedView* animated = m_accAnimatedView;
    CircularProgressBarView* ring = animated->progressView();
    // The progress ring with the blurred picture and the sharp game picture exclude each other, so
    // one flag drives all three.
    const auto fetchingLook = [animated, ring](bool fetching) {
        ring->setVisible(fetching);
        animated->blurImageView()->setVisible(fetching);
        animated->gameIconView()->setVisible(!fetching);
    };
    // The success badge stays only while the start it crowns runs on to its end.
    if (m_acc.uiStatus() != EAcceleratorUIStatus::on || m_isImmediateSuccess) {
        animated->dismissSuccess();
    }
    switch (m_acc.uiStatus()) {
    case EAcceleratorUIStatus::getAccInfo:
        m_btnView->showConnectingState();
        showLoadingRing(false);
        fetchingLook(true);
        resetRing();
        // The ring runs on time and does not measure progress: it creeps to 30 and waits there
        // until the status changes.
        ring->setProgress(0, 30, 3);
        setInteractionEnabled(false);
        break;
    case EAcceleratorUIStatus::off:
        // The error row chooses the button. Since this redraw is queued, an error reported right
        // after the status turned off is already showing when the row is read.
        if (m_errorBgView->isHidden()) {
            m_btnView->showIdleState();
        } else {
            m_btnView->showAgainState();
        }
        showLoadingRing(false);
        fetchingLook(false);
        resetRing();
        setInteractionEnabled(true);
        // Asked again because a notice meant for running acceleration has to go once it is off;
        // the answer leads to updateOperateView(), which decides its visibility anew.
        fetchOperateData({EOperateDataType::notice});
        break;
    case EAcceleratorUIStatus::on:
        if (m_isImmediateSuccess) {
            m_btnView->showOnState();
            showLoadingRing(true);
            ring->hide();
            animated->blurImageView()->show();
            animated->gameIconView()->hide();
            setInteractionEnabled(true);
        } else {
            fetchingLook(true);
            // Continues from the value the ring has reached, for example from 60 to 100 in one
            // second.
            ring->setProgress(ring->currentValue(), 100, 1);
            // Uses the notice already held: one with after_acct 1 becomes visible now that the
            // status is on.
            updateOperateView(EOperateDataType::notice);
            QPointer<GameAccDetailView> guard(this);
            // The ring needs one second to fill, so the alert at 1.5 seconds comes after it. If
            // the user's setting was never stored, it reads as false and the alert appears.
            QTimer::singleShot(1500, this, [this]() {
                if (!m_screens.app.defaults.value(GameAccSuccessAlertWindow::NotShowKey, false).toBool()) {
                    GameAccSuccessAlertWindow::show(m_screens.app.defaults);
                }
            });
        }
        // Valid for one redraw, so the next real start plays its ring to the end.
        m_isImmediateSuccess = false;
        break;
    case EAcceleratorUIStatus::connecting:
        m_btnView->showConnectingState();
        showLoadingRing(false);
        fetchingLook(true);
        // Starting from the present value avoids a jump back: a ring that had reached 18 goes from
        // 18 to 60.
        ring->setProgress(ring->currentValue(), 60, 0.5);
        setInteractionEnabled(false);
        break;
    case EAcceleratorUIStatus::disconnecting:
        m_btnView->showStoppingState();
        fetchingLook(false);
        resetRing();
        setInteractionEnabled(false);
        break;
    }
    // Without values this puts the dashes back in every status but on; while on, it leaves the
    // last figures and refreshes just the network type.
    showDelay(std::nullopt, std::nullopt, std::nullopt);
}

void GameAccDetailView::showAccelerating()
{
    // The ring can fill up after the acceleration has already ended, and drawing the running look
    // then would cover the off state.
    if (m_acc.accStatus() != EAcceleratorStatus::on) {
        return;
    }
    m_btnView->showOnState();
    showLoadingRing(true);
    m_accAnimatedView->blurImageView()->show();
    m_accAnimatedView->gameIconView()->hide();
    setInteractionEnabled(true);
}

// Locks or unlocks the zone row. The overlay takes the clicks on it, and the two items are told as
// well through their own flags. The close button is only dimmed here and not disabled.
void GameAccDetailView::setInteractionEnabled(bool enabled)
{
    m_overlayView->setVisible(!enabled);
    m_overlayView->raise();
    m_closeBtn->setProperty("alpha", enabled ? 1.0 : 0.3);
    m_closeBtn->alphaValue = enabled ? 1.0 : 0.3;
    m_closeBtn->update();
    m_areaView->isEnabled = enabled;
    m_nodeView->isEnabled = enabled;
}

bool GameAccDetailView::interactionEnabled() const
{
    // isHidden() tells whether the overlay itself was hidden, so the answer is also right while
    // the whole panel is off screen; isVisible() would be false then in either case.
    return m_overlayView->isHidden();
}

// Writes the three figures of the delay row. In any status but on they become dashes. While on,
// all three values must be present; if one is missing, the figures already shown stay.
void GameAccDetailView::showDelay(std::optional<double> nodeDelay, std::optional<double> loss,
                                  std::optional<qint64> gameDelay)
{
    if (m_acc.uiStatus() != EAcceleratorUIStatus::on) {
        m_delayValueLabel->setText(numberWithUnit(QStringLiteral("--"), QStringLiteral("ms")));
        m_lossValueLabel->setText(numberWithUnit(QStringLiteral("--"), QStringLiteral("%")));
        m_delayTitleLabel->setText(QStringLiteral("游戏延迟"));
    } else if (nodeDelay && loss && gameDelay) {
        // A node delay of 0 (no answer) shows the ceiling of 300 ms; otherwise the sum in whole
        // milliseconds, below 1 as 0 and above 300 as 300.
        const double sum = *nodeDelay + static_cast<double>(*gameDelay);
        // Node 42.6 and game 30 add up to 72.6 and show 72; node 0.4 with game 0 shows 0; node 280
        // with game 45 shows 300. The test for a node delay of 0 comes first, so that case shows
        // 300 whatever the game delay is.
        const qint64 delay = *nodeDelay == 0 ? 300 : sum < 1 ? 0 : sum > 300 ? 300 : static_cast<qint64>(sum);
        // A loss that is not a finite number shows as 0.
        const double ratio = std::isfinite(*loss) ? *loss : 0.0;
        m_delayValueLabel->setText(numberWithUnit(QString::number(delay), QStringLiteral("ms")));
        // The loss is a fraction of one and is cut, not rounded: 0.057 becomes 5.7 and shows 5.
        m_lossValueLabel->setText(
            numberWithUnit(QString::number(static_cast<qint64>(std::trunc(ratio * 100))), QStringLiteral("%")));
        // With a game delay of 0 the sum holds nothing but the node's share, so the title names
        // the node delay instead.
        m_delayTitleLabel->setText(*gameDelay != 0 ? QStringLiteral("游戏延迟") : QStringLiteral("节点延迟"));
    }
    // Anything that is not reported as wired is shown as Wi-Fi, an unknown type included.
    m_netValueLabel->setText(NetTypeString::getNetTypeString() == QStringLiteral("有线") ? QStringLiteral("有线")
                                                                                         : QStringLiteral("Wi-Fi"));
}

// An empty text hides the row and takes its height away. The label shortens long messages, so the
// tooltip carries the full one. Whether this row shows also decides between start and retry in
// refreshAccStatusUI().
void GameAccDetailView::showErrorLine(const QString& text)
{
    m_errorMsgLabel->setFullText(text);
    m_errorMsgLabel->setToolTip(text);
    m_errorBgView->setVisible(!text.isEmpty());
    m_errorBgView->setFixedHeight(text.isEmpty() ? 0 : 58);
}

// The start button's action. With a complete line the start goes to GameScreens; without one the
// user is sent to the chooser, whose callback starts the game.
void GameAccDetailView::accelerateCurrentGame()
{
    if (!m_gameInfo) {
        return;
    }
    if (m_zone && m_node) {
        m_screens.accGame(*m_gameInfo, false, m_zone, m_node);
        return;
    }
    areaNodeClicked();
}

void GameAccDetailView::stopAcc()
{
    m_screens.acceleration.stopAcc();
}

void GameAccDetailView::openGameClicked()
{
    m_screens.app.reports.reportActionEvent(QStringLiteral("gamedetails_start_click"));
    const QString gameNotFound = QStringLiteral("未找到对应游戏，请确认是否安装");
    // Without a program name there is nothing to launch, so a toast is enough. The click has been
    // reported by now, while the success event is sent only after openApp() returned true.
    if (!m_gameInfo || m_gameInfo->app_name.isEmpty()) {
        WJToastView::show(gameNotFound);
        return;
    }
    // Not installed, or its program would not start: the user is told in a warning that waits for "确定".
    if (!CommonTool::openApp(m_gameInfo->app_name)) {
        QMessageBox alert(QMessageBox::Warning, QString(), gameNotFound, QMessageBox::NoButton, window());
        alert.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        alert.setWindowModality(Qt::ApplicationModal);
        alert.exec();
        return;
    }
    m_screens.app.reports.reportActionEvent(QStringLiteral("gamedetails_start_success"));
}

void GameAccDetailView::areaNodeClicked()
{
    if (!m_gameInfo) {
        return;
    }
    m_screens.app.reports.reportActionEvent(QStringLiteral("gamedetails_area_click"));
    QPointer<GameAccDetailView> guard(this);
    // The callback holds the shared GameScreens and a copy of the game instead of the panel. The
    // choice is thus applied to the game the window was opened for, even if the panel shows
    // another one by then.
    GameScreens* screens = &m_screens;
    const KVGameInfo game = *m_gameInfo;
    // The true argument opens the window even when a stored choice would fit, because the user
    // asked for it; the present zone and node are preselected.
    KVServerNodeChooseWindowController::chooseZoneAndNode(
        m_screens, game, false, true, m_zone, m_node,
        [screens, game](const std::optional<GameZoneInfo>& zone, const std::optional<KVNodeInfoModel>& node) {
            screens->accGame(game, false, zone, node);
        });
}

void GameAccDetailView::noticeAction()
{
    m_screens.app.reports.reportActionEvent(QStringLiteral("gamedetails_tips_click"));
    // With no notice held, the click is just reported.
    if (m_noticeData) {
        KVRouterManager::route(m_noticeData->redirect_way, m_noticeData->redirect_content);
    }
}

// Asks for the given kinds of operation data and draws them together once the last one has
// answered. Without a game it does nothing.
void GameAccDetailView::fetchOperateData(const QList<EOperateDataType>& kinds)
{
    if (kinds.isEmpty() || !m_gameInfo) {
        return;
    }
    // One group: every kind answers, then all are drawn once, in the order asked. Each kind's answer
    // is taken only while it answers the panel's latest question of that kind (this game, this
    // zone); the panel shown for another game, or closed, drops the earlier answers.
    auto pending = std::make_shared<int>(static_cast<int>(kinds.size()));
    // ask() makes earlier answers of that kind stale, so it is used just for the kinds requested.
    // A notice-only request, as made when the status turns off, takes the current news ticket and
    // leaves a news answer still on its way valid.
    const AnswerGate::Ticket news = kinds.contains(EOperateDataType::news) ? m_newsGate.ask() : m_newsGate.current();
    const AnswerGate::Ticket notice =
        kinds.contains(EOperateDataType::notice) ? m_noticeGate.ask() : m_noticeGate.current();
    const auto leave = [this, pending, kinds, news, notice]() {
        // If both tickets have gone stale by the last answer, nothing of the group is drawn.
        if (--*pending == 0 && (news || notice)) {
            QTimer::singleShot(0, this, [this, kinds, news, notice]() {
                for (EOperateDataType kind : kinds) {
                    // The tickets are tested again because the drawing waits for the next pass of
                    // the event loop, and the panel may be closed or given another game before
                    // that.
                    if ((kind == EOperateDataType::news && !news) || (kind == EOperateDataType::notice && !notice)) {
                        continue;
                    }
                    updateOperateView(kind);
                }
            });
        }
    };
    const qint64 gameId = m_gameInfo->game_id;
    for (EOperateDataType kind : kinds) {
        switch (kind) {
        case EOperateDataType::notice: {
            // The id of the chosen second-level zone goes first, for example the entry at index 1
            // of three. An index outside the list falls back to first_zone_id, and without a zone
            // 0 is sent.
            qint64 zoneId = 0;
            if (m_zone) {
                const bool inRange =
                    m_zone->selectSecondIndex >= 0 && m_zone->selectSecondIndex < m_zone->second_zone.size();
                zoneId =
                    inRange ? m_zone->second_zone.at(m_zone->selectSecondIndex).second_zone_id : m_zone->first_zone_id;
            }
            AccOperateDataManager::fetchGameNotices(
                m_screens.app, gameId, zoneId, [this, notice, leave](const QList<NoticeDataInfo>& notices) {
                    // A stale answer leaves the stored notice alone but still reaches leave(),
                    // since the group waits for it. A valid but empty answer removes the notice,
                    // which includes a failed request.
                    if (notice) {
                        m_noticeData = notices.isEmpty() ? std::nullopt : std::optional(notices.first());
                    }
                    leave();
                });
            break;
        }
        case EOperateDataType::news:
            AccOperateDataManager::fetchGameNews(m_screens.app, gameId,
                                                 [this, news, leave](const QList<NewsDataInfo>& answer) {
                                                     if (news) {
                                                         m_newsDatas = answer;
                                                     }
                                                     leave();
                                                 });
            break;
        case EOperateDataType::banner:
            // The panel has no banner source: its banner list keeps what it has (nothing).
            leave();
            break;
        }
    }
}

// Draws one kind from the data stored for it. The gap between banners and news is worked out after
// each kind, as a change in either list can open or close it.
void GameAccDetailView::updateOperateView(EOperateDataType kind)
{
    switch (kind) {
    case EOperateDataType::news:
        m_newsView->setDataSources(m_newsDatas);
        // Grows by one row height per entry plus the inset above and below, up to a limit of 124.
        // An empty list gives 0, which hides the box below.
        m_newsHeight = m_newsDatas.isEmpty()
                           ? 0
                           : std::min<int>(static_cast<int>(m_newsDatas.size()) * AccNewsInfoView::RowHeight +
                                               2 * AccNewsInfoView::ListInset,
                                           124);
        m_newsBgView->setFixedHeight(m_newsHeight);
        m_newsBgView->setVisible(m_newsHeight > 0);
        break;
    case EOperateDataType::banner:
        m_bannerHeight = m_bannerDatas.isEmpty() ? 0 : 124;
        m_bannerView->setBanners(m_bannerDatas);
        m_bannerView->setVisible(m_bannerHeight > 0);
        break;
    case EOperateDataType::notice: {
        // A notice with after_acct 1 is visible only while the status is on; with another value it
        // shows in every status.
        const bool visible =
            m_noticeData && !(m_noticeData->after_acct == 1 && m_acc.uiStatus() != EAcceleratorUIStatus::on);
        m_noticeConView->setVisible(visible);
        const QString title = m_noticeData ? m_noticeData->notice_title : QString();
        // Reported when a visible title differs from the one stored last, so drawing the same
        // notice again does not count as another view.
        if (visible && !title.isEmpty() && title != m_noticeText) {
            m_screens.app.reports.reportActionEvent(QStringLiteral("gamedetails_tips_view"));
        }
        m_noticeText = title;
        m_noticeLabel->setText(title);
        // The button appears only when the notice has a target to open.
        m_noticeBtn->setVisible(m_noticeData &&
                                leadsSomewhere(m_noticeData->redirect_way, m_noticeData->redirect_content));
        // Comes after the text and the button are set, because both enter into the width.
        sizeNoticeLabel();
        break;
    }
    }
    m_newsTop = !m_bannerDatas.isEmpty() && !m_newsDatas.isEmpty() ? 20 : 0;
    m_newsTopSpace->changeSize(0, m_newsTop, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A new size for a spacer takes effect only once the layout is invalidated.
    layout()->invalidate();
}

// The way banners get into the panel, since fetchOperateData() brings none. They are drawn at
// once, and an empty list hides the banner view.
void GameAccDetailView::setBannerDatas(const QList<BannerDataInfo>& banners)
{
    m_bannerDatas = banners;
    updateOperateView(EOperateDataType::banner);
}

void GameAccDetailView::sizeNoticeLabel()
{
    // As wide as the text and 5 more, within the room the button leaves on the line.
    const int wanted = m_noticeLabel->fontMetrics().horizontalAdvance(m_noticeLabel->text()) + 5;
    const int buttonRoom = m_noticeBtn->isHidden() ? 0 : m_noticeBtn->width() + NoticeButtonGap;
    // With the button hidden, a text 180 wide asks for 185 and gets it on a line of 300, but only
    // 150 on a line of 150. The lower bound of 0 covers a line narrower than the button, which
    // would otherwise give a negative width.
    m_noticeLabel->setFixedWidth(std::max(0, std::min(wanted, m_noticeConView->width() - buttonRoom)));
}

QString GameAccDetailView::gameName() const
{
    return m_gameNameLabel->fullText();
}

QString GameAccDetailView::delayTitle() const
{
    return m_delayTitleLabel->text();
}

// Undoes numberWithUnit() for the getters by removing the tags and keeping the text between them,
// so 72 with its styled unit reads "72ms".
static QString plain(const QString& rich)
{
    QString text = rich;
    return text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
}

QString GameAccDetailView::delayValue() const
{
    return plain(m_delayValueLabel->text());
}

QString GameAccDetailView::lossValue() const
{
    return plain(m_lossValueLabel->text());
}

QString GameAccDetailView::netValue() const
{
    return m_netValueLabel->text();
}

QString GameAccDetailView::errorText() const
{
    return m_errorMsgLabel->fullText();
}

bool GameAccDetailView::errorShown() const
{
    // Reads the row's own hidden flag, so the result does not depend on the panel being on screen.
    // The three getters below do the same.
    return !m_errorBgView->isHidden();
}

bool GameAccDetailView::noticeShown() const
{
    return !m_noticeConView->isHidden();
}

bool GameAccDetailView::noticeButtonShown() const
{
    return !m_noticeBtn->isHidden();
}

bool GameAccDetailView::coverShown() const
{
    return !m_gameCoverView->isHidden();
}

void GameAccDetailView::mousePressEvent(QMouseEvent*)
{
    // Clicks stop at the panel and never reach the game list beneath.
}

// Left empty so that the event stays accepted; the base class would ignore it and the wheel would
// scroll the page beneath.
void GameAccDetailView::wheelEvent(QWheelEvent*)
{
}

// Refits the notice label when its row changes size. The event is only observed: the base class
// result is returned, so the row still handles it.
bool GameAccDetailView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_noticeConView && event->type() == QEvent::Resize) {
        sizeNoticeLabel();
    }
    return QWidget::eventFilter(watched, event);
}
