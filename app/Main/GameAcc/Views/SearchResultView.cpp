// See SearchResultView.h.
#include "SearchResultView.h"

#include "Acceleration/AccGameUtil.h"
#include "Common/AppImages.h"
#include "Common/KVProgressHUD.h"
#include "Common/WJToastView.h"
#include "GameGrid.h"
#include "Main/GameAcc/Windows/FeedBackGameWindowController.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "MineGameListItem.h"
#include "Network/JsonValue.h"
#include "ViewStyle.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

// Runs a catalogue search and shows its outcome as a grid of tiles or as a no-result panel.
// search() clears the old results and asks the server; the answer passes through showResults(),
// which stores the games and reports their count, and on to reloadTiles(), which builds the tiles
// and chooses between grid and panel. m_datasource and the grid's tiles must keep the same order,
// since clicks and the running time find a game by its index. Acceleration signals either rebuild
// the tiles, when it turns on or off, or write the time into one of them.
SearchResultView::SearchResultView(GameScreens& screens, QWidget* parent) : QWidget(parent), m_screens(screens)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_grid = new GameGrid(this);
    m_grid->tileClicked = [this](int index) { selectItem(index); };
    column->addWidget(m_grid, 1);
    m_noResultBgView = new QWidget(this);
    auto* noResult = new QVBoxLayout(m_noResultBgView);
    noResult->setSpacing(12);
    noResult->addStretch(1);
    auto* picture = new QLabel(m_noResultBgView);
    picture->setPixmap(Ui::pixmap(QStringLiteral("icon_common_no_data"), QSize(80, 80)));
    noResult->addWidget(picture, 0, Qt::AlignCenter);
    auto* message = new QLabel(QStringLiteral("没有找到相关游戏"), m_noResultBgView);
    ViewStyle::setTextColor(message, ViewStyle::hex("#FFFFFF", 0.6));
    ViewStyle::setPixelFont(message, 14);
    noResult->addWidget(message, 0, Qt::AlignCenter);
    auto* feedbackBtn = new QPushButton(QStringLiteral("申请游戏"), m_noResultBgView);
    feedbackBtn->setObjectName(QStringLiteral("feedbackBtn"));
    feedbackBtn->setCursor(Qt::PointingHandCursor);
    ViewStyle::setPixelFont(feedbackBtn, 14);
    feedbackBtn->setStyleSheet(
        QStringLiteral("QPushButton{background:#03B78E;color:white;border:none;border-radius:17px;}"));
    // The text is measured with the font set above, so the font must come first. The 56 leaves 28
    // on each side, and a text 60 wide gives a button of 116. The height of 34 is twice the radius
    // of 17, which makes the ends round.
    feedbackBtn->setFixedSize(QFontMetrics(feedbackBtn->font()).horizontalAdvance(feedbackBtn->text()) + 56, 34);
    noResult->addWidget(feedbackBtn, 0, Qt::AlignCenter);
    // One part of the spare height goes above and two below, so 300 spare pixels split into 100
    // and 200 and the panel sits above the middle.
    noResult->addStretch(2);
    connect(feedbackBtn, &QPushButton::clicked, this, &SearchResultView::feedbackClick);
    m_noResultBgView->hide();
    column->addWidget(m_noResultBgView, 1);
    connect(&screens.acceleration, &AcceleratorProcessManager::accStatusChanged, this,
            [this](EAcceleratorStatus status) {
                const bool accing = status == EAcceleratorStatus::on;
                // Only a change between on and not on rebuilds the tiles; moving between two other
                // states does nothing. The rebuild is needed because a tile learns whether its
                // game is accelerated only in configure().
                if (accing != m_gameIsAccing) {
                    m_gameIsAccing = accing;
                    reloadTiles();
                }
            });
    connect(&screens.acceleration, &AcceleratorProcessManager::accDurationTick, this,
            [this](const QString& text) { showAccTimeOnTiles(m_screens, m_datasource, m_grid->tiles(), text); });
}

void SearchResultView::hideNoResult()
{
    m_noResultBgView->hide();
}

void SearchResultView::search(const QString& keyword)
{
    KVProgressHUD::showLoading(QStringLiteral("加载中..."), this);
    m_datasource.clear();
    // The grid is emptied directly, because reloadTiles() with no games would bring up the
    // no-result panel during the loading.
    m_grid->setTiles({});
    hideNoResult(); // an earlier search's "nothing found" is not shown under the loading
    // Only the answer to this keyword is shown, and only while the search is still on the screen.
    const AnswerGate::Ticket ticket = m_searchGate.ask();
    m_screens.app.network.request(
        HttpMethod::Get,
        m_screens.app.config.apiUrl(QStringLiteral("/api/common_bll/v1/game/mac_game_list/search/by_keyword")),
        {{QStringLiteral("keyword"), keyword}}, {}, [this, ticket](const ApiResponse& response) {
            // This check comes before the loading sign is removed, so an outdated answer cannot
            // take away the sign of a newer search.
            if (!ticket) {
                return;
            }
            KVProgressHUD::dismissOver(this);
            if (!response.success) {
                // A failure also counts as an empty result: the panel shows and the owner is told
                // 0. The toast then gives the server's message, or a general text when there is
                // none.
                showResults({});
                const QString msg = response.error ? response.error->msg : QString();
                WJToastView::show(msg.isEmpty() ? QStringLiteral("获取游戏失败") : msg);
                return;
            }
            showResults(gamesOfAnswer(response));
        });
}

void SearchResultView::leave()
{
    m_searchGate.drop();
    // After the drop the pending answer returns early and no longer removes the loading sign, so
    // it has to be removed here.
    KVProgressHUD::dismissOver(this);
}

void SearchResultView::showResults(const QList<KVGameInfo>& games)
{
    m_datasource = games;
    reloadTiles();
    if (callBackGameCount) {
        // The count is reported here and not in reloadTiles(), so rebuilding the tiles does not
        // report it again.
        callBackGameCount(static_cast<int>(games.size()));
    }
}

void SearchResultView::reloadTiles()
{
    const QList<KVGameInfo> games = m_datasource;
    QList<QWidget*> tiles;
    for (int i = 0; i < games.size(); ++i) {
        MineGameListItem* tile = catalogueTile(m_screens, games.at(i), MineGameListItem::OriginalType::search);
        // The id is captured rather than the index, since indexes shift once a game has been
        // removed. Every entry with this id goes.
        const qint64 gameId = games.at(i).game_id;
        tile->deleteGameCallback = [this, gameId]() {
            // The count stays as reported.
            m_datasource.removeIf([gameId](const KVGameInfo& game) { return game.game_id == gameId; });
            reloadTiles();
        };
        tiles.append(tile);
    }
    m_grid->setTiles(tiles);
    // Exactly one of the grid and the panel is visible, and it gets the whole height of the
    // column.
    m_grid->setVisible(!games.isEmpty());
    m_noResultBgView->setVisible(games.isEmpty());
}

bool SearchResultView::noResultShown() const
{
    return !m_noResultBgView->isHidden();
}

void SearchResultView::selectItem(int index)
{
    // An index outside the current results is ignored, so a click can neither read past the list
    // nor report an event.
    if (index < 0 || index >= m_datasource.size()) {
        return;
    }
    m_screens.accGame(m_datasource.at(index), true);
    m_screens.app.reports.reportActionEvent(QStringLiteral("ownergame_gamedetails_click"));
}

void SearchResultView::feedbackClick()
{
    m_screens.app.reports.reportActionEvent(QStringLiteral("allgame_gameapply_click"));
    FeedBackGameWindowController::showModal(m_screens);
}
