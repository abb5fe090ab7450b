// The panel on which the user accelerates one game. It slides in over the game tab, keeps the tab's
// size for as long as it shows, and shows the game's picture and name, the chosen zone and node,
// the bottom buttons with the animated picture and its progress ring, the latest delay, loss and
// network, the error of the last failed start, and the game's notice line, news and banners. The game start pipeline
// below it (GameAccController, one for the app) keeps the display state, the error line, the delays and the elapsed
// time; the panel decides, when it shows a game, which state it starts from, and draws what the pipeline tells. The app
// has one panel (GameScreens::detailPanel), reused for every game.
#pragma once

#include "Acceleration/GameAccController.h"
#include "Common/AnswerGate.h"
#include "Storage/OperateDataModels.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class AccBannerScrollView;
class AccNewsInfoView;
class ElidedLabel;
class GameAccAnimatedView;
class GameAccBottomBtnView;
class GameAccSelectItemView;
class GameScreens;
class KVHoverButton;
class MarqueeLabel;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QSpacerItem;
class RoundedBoxView;

enum class EOperateDataType { notice = 0, banner = 1, news = 2 };

class GameAccDetailView : public QWidget {
    Q_OBJECT
public:
    static inline const QString ShowedNotification = QStringLiteral("kAccDetilViewShowedNotification");
    static inline const QString DismissNotification = QStringLiteral("kAccDetilViewDismessNotification");
    static inline const QString RecentZoneKey = QStringLiteral("kAccGameRecentAccZoneInfo");
    static inline const QString RecentNodeKey = QStringLiteral("kAccGameRecentAccNodeInfo");
    // The slide in over the host and the slide out of it.
    static constexpr int SlideMs = 300;

    explicit GameAccDetailView(GameScreens& screens);
    ~GameAccDetailView() override;

    // Shows the game over the host, sliding in from its right edge unless it is shown there already;
    // with zone, node and autoAcc a start (or a restart on another line) begins at once, while the
    // same game on the same line keeps running untouched.
    void show(const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
              const std::optional<KVNodeInfoModel>& node, QWidget* host, bool autoAcc = true);
    // Slides out to the right and then leaves the host.
    void dismiss();

    EAcceleratorUIStatus uiStatus() const;
    EAcceleratorStatus accStatus() const;
    const std::optional<KVGameInfo>& gameInfo() const { return m_gameInfo; }
    const std::optional<GameZoneInfo>& zone() const { return m_zone; }
    const std::optional<KVNodeInfoModel>& node() const { return m_node; }

    // The redraw for the display state.
    void refreshAccStatusUIOnMain();
    void refreshAccStatusUI();
    void setInteractionEnabled(bool enabled);
    void showDelay(std::optional<double> nodeDelay, std::optional<double> loss, std::optional<qint64> gameDelay);

    // The controls' actions.
    void accelerateCurrentGame();
    void stopAcc();
    void openGameClicked();
    void areaNodeClicked();
    void noticeAction();

    // Operation data (notices, news, banners).
    void fetchOperateData(const QList<EOperateDataType>& kinds);
    void updateOperateView(EOperateDataType kind);
    const std::optional<NoticeDataInfo>& noticeData() const { return m_noticeData; }
    // The banners the panel shows: it fetches none of its own, so they come from here (empty: the
    // banner area stays collapsed).
    void setBannerDatas(const QList<BannerDataInfo>& banners);

    // What the panel shows (tests and screenshots).
    GameAccBottomBtnView* btnView() const { return m_btnView; }
    KVHoverButton* closeBtn() const { return m_closeBtn; }
    KVHoverButton* zoneIconBtn() const { return m_zoneIconBtn; }
    GameAccAnimatedView* accAnimatedView() const { return m_accAnimatedView; }
    GameAccSelectItemView* areaView() const { return m_areaView; }
    GameAccSelectItemView* nodeView() const { return m_nodeView; }
    MarqueeLabel* noticeLabel() const { return m_noticeLabel; }
    KVHoverButton* noticeBtn() const { return m_noticeBtn; }
    AccNewsInfoView* newsView() const { return m_newsView; }
    RoundedBoxView* newsBgView() const { return m_newsBgView; }
    AccBannerScrollView* bannerView() const { return m_bannerView; }
    // The game's picture and, over it, the progress layer.
    QWidget* bgContentView() const { return m_bgContentView; }
    QLabel* gameIconView() const { return m_gameIconView; }
    // The slide in or out under way; none when there is none (or animations play at length 0).
    QPropertyAnimation* slideAnimation() const;
    QString gameName() const;
    QString delayTitle() const;
    QString delayValue() const;
    QString lossValue() const;
    QString netValue() const;
    QString errorText() const;
    bool errorShown() const;
    bool noticeShown() const;
    bool noticeButtonShown() const;
    QString noticeText() const { return m_noticeText; }
    bool interactionEnabled() const;
    bool coverShown() const;
    int newsHeight() const { return m_newsHeight; }
    int bannerHeight() const { return m_bannerHeight; }
    int newsTop() const { return m_newsTop; }

    // The gap between the notice text and its "查看" button.
    static constexpr int NoticeButtonGap = 8;
    // The height of the game's picture where the panel has room, and the least it gives way to.
    static constexpr int CoverHeight = 200;
    static constexpr int CoverMinimumHeight = 96;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupUI();
    void refreshGameInfo();
    void checkAccState(bool autoAcc);
    bool needsStopCurrentAcc() const;
    void followUiStatus(EAcceleratorUIStatus status);
    void showErrorLine(const QString& text);
    void showAccelerating();
    void resetRing();
    void showLoadingRing(bool shown);
    void sizeNoticeLabel();
    void slide(int fromX, int toX, std::function<void()> done = {});

    GameScreens& m_screens;
    GameAccController& m_acc;
    std::optional<EAcceleratorUIStatus> m_drawnStatus;
    std::optional<KVGameInfo> m_gameInfo;
    std::optional<GameZoneInfo> m_zone;
    std::optional<KVNodeInfoModel> m_node;
    std::optional<KVGameInfo> m_lastGame;
    std::optional<GameZoneInfo> m_lastZone;
    std::optional<KVNodeInfoModel> m_lastNode;
    bool m_isImmediateSuccess = false;
    bool m_dismissing = false;

    std::optional<NoticeDataInfo> m_noticeData;
    QList<NewsDataInfo> m_newsDatas;
    AnswerGate m_newsGate;
    AnswerGate m_noticeGate;
    QList<BannerDataInfo> m_bannerDatas;
    QString m_noticeText;
    int m_newsHeight = 0;
    int m_bannerHeight = 0;
    int m_newsTop = 0;

    QWidget* m_content;
    QPushButton* m_overlayView;
    KVHoverButton* m_closeBtn;
    KVHoverButton* m_zoneIconBtn;
    QWidget* m_bgContentView;
    QLabel* m_gameIconView;
    QLabel* m_gameCoverView;
    QPointer<QPropertyAnimation> m_slide;
    ElidedLabel* m_gameNameLabel;
    QWidget* m_zoneView;
    GameAccSelectItemView* m_areaView;
    GameAccSelectItemView* m_nodeView;
    GameAccBottomBtnView* m_btnView;
    GameAccAnimatedView* m_accAnimatedView;
    QWidget* m_errorBgView;
    ElidedLabel* m_errorMsgLabel;
    QLabel* m_delayTitleLabel;
    QLabel* m_delayValueLabel;
    QLabel* m_lossValueLabel;
    QLabel* m_netValueLabel;
    QWidget* m_noticeConView;
    MarqueeLabel* m_noticeLabel;
    KVHoverButton* m_noticeBtn;
    AccBannerScrollView* m_bannerView;
    QSpacerItem* m_newsTopSpace;
    RoundedBoxView* m_newsBgView;
    AccNewsInfoView* m_newsView;
};
