// See GameStoreListViewController.h.
#include "GameStoreListViewController.h"

#include "Common/AnswerGate.h"

#include "Acceleration/AccGameUtil.h"
#include "Common/AppImages.h"
#include "Common/HoverStyleButton.h"
#include "Common/KVProgressHUD.h"
#include "Common/LoadFailViews.h"
#include "Common/WJToastView.h"
#include "Main/GameAcc/Views/GameGrid.h"
#include "Main/GameAcc/Views/GameTopSegmentView.h"
#include "Main/GameAcc/Views/MineGameListItem.h"
#include "Main/GameAcc/Views/SearchResultView.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAcc/Windows/FeedBackGameWindowController.h"
#include "Main/GameAccDetail/GameScreens.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"
#include "Network/CommonTool.h"
#include "Network/ConsoleLine.h"
#include "Network/JsonValue.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Shows a catalogue of games by category, page by page, and swaps it for search results on
// request. Construction ends by loading the tags, which fill the segment bar; a chosen segment
// loads its first page through loadGames, and applyGames stores the games, rebuilds the tiles and
// lets checkLoadMore ask for more. m_gameDataArray and the grid's tiles share one order, which
// clicks rely on. startSearch hides the bar and grid in favour of the result view, and emptying
// the field brings them back. Tickets from the two gates keep outdated answers from changing the
// page.
constexpr int PageSize = 20;

// "共 N 个搜索结果": the number in medium white, the words around it in white at 0.6.
QString countText(int count)
{
    return QStringLiteral("<span style=\"color:rgba(255,255,255,0.6);\">共</span>"
                          "<span style=\"color:#FFFFFF;font-weight:500;\">%1</span>"
                          "<span style=\"color:rgba(255,255,255,0.6);\">个搜索结果</span>")
        .arg(count);
}

// The way back from the results: its arrow picture and "返回" in green, both lighter under the pointer.
KVHoverButton* searchBackButton(QWidget* parent)
{
    auto* button = new KVHoverButton(parent);
    button->setObjectName(QStringLiteral("searchBackBtn"));
    auto* image = new QLabel(button);
    auto* label = new QLabel(QStringLiteral("返回"), button);
    ViewStyle::setPixelFont(label, 14);
    for (QLabel* part : {image, label}) {
        // Mouse events over the picture and the text go to the button beneath, so its whole area
        // reacts as one.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    button->hoverStateCallback = [image, label](bool hovered) {
        image->setPixmap(Ui::pixmap(hovered ? QStringLiteral("cv_game_search_back_hover")
                                            : QStringLiteral("cv_game_search_back_normal"),
                                    QSize(16, 16)));
        ViewStyle::setTextColor(label, ViewStyle::hex(hovered ? "#22D6AA" : "#03B78E"));
    };
    // Called once by hand, as the picture and colour are set only in this callback and would be
    // missing until the first hover.
    button->hoverStateCallback(false);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(image);
    row->addWidget(label);
    // Picture, gap, text and 2 pixels to spare: a text 28 wide gives 16 + 2 + 28 + 2 = 48. The
    // font has to be set before the text is measured.
    button->setFixedSize(16 + 2 + QFontMetrics(label->font()).horizontalAdvance(label->text()) + 2, 28);
    return button;
}

} // namespace

// Builds the widgets first, then connects the callbacks and signals, and only then asks for the
// tags. Until a segment is selected the current one is a model made from an empty JSON object.
GameStoreListViewController::GameStoreListViewController(GameScreens& screens, QWidget* parent)
    : QWidget(parent), m_screens(screens), m_currentSegmentModel(KVAllFGameSegmentModel::fromJson(QJsonObject()))
{
    ViewStyle::setDarkPage(this);
    auto* column = new QVBoxLayout(this);
    auto* searchRow = new QHBoxLayout;
    // The search field sits on a rounded translucent box, with its clear button inside at the right.
    m_searchBgView = new QWidget(this);
    m_searchBgView->setObjectName(QStringLiteral("searchBgView"));
    ViewStyle::setBox(m_searchBgView, ViewStyle::hex("#FFFFFF", 0.1), 18);
    m_searchBgView->setFixedSize(320, 36);
    m_searchField = new QLineEdit(m_searchBgView);
    ViewStyle::styleInputField(m_searchField, QStringLiteral("搜索"));
    m_clearSearchBtn = new KVHoverButton(m_searchBgView);
    m_clearSearchBtn->setObjectName(QStringLiteral("clearSearchBtn"));
    ViewStyle::setHoverImages(m_clearSearchBtn, QStringLiteral("icon_game_store_search_close"),
                              QStringLiteral("icon_game_store_search_close_hover"), 16, 20);
    m_clearSearchBtn->hide();
    auto* searchBox = new QHBoxLayout(m_searchBgView);
    searchBox->setContentsMargins(16, 0, 10, 0);
    searchBox->addWidget(m_searchField, 1);
    searchBox->addWidget(m_clearSearchBtn);
    auto* tellUs = new KVHoverButton(this);
    tellUs->setObjectName(QStringLiteral("telluaBtn"));
    tellUs->setText(QStringLiteral("找不到游戏？"));
    ViewStyle::setPixelFont(tellUs, 14);
    tellUs->normalTitleColor = ViewStyle::hex("#03B78E");
    tellUs->hoverTitleColor = ViewStyle::hex("#22D6AA");
    tellUs->setTitleColor(*tellUs->normalTitleColor);
    tellUs->setFixedSize(QFontMetrics(tellUs->font()).horizontalAdvance(tellUs->text()) + 16, 36);
    searchRow->addWidget(m_searchBgView);
    searchRow->addStretch();
    searchRow->addWidget(tellUs);
    column->addLayout(searchRow);
    m_topSegmentView = new GameTopSegmentView(this);
    m_topSegmentView->loadIcon = [this](QLabel* target, const QString& url) {
        GameImageLoader::load(m_screens.app, target, url);
    };
    // Stays hidden until applyTags has segments to put in it.
    m_topSegmentView->hide();
    column->addWidget(m_topSegmentView);
    m_gameSearchInfoBgView = new QWidget(this);
    auto* infoRow = new QHBoxLayout(m_gameSearchInfoBgView);
    infoRow->setContentsMargins(0, 0, 0, 0);
    infoRow->setSpacing(16);
    auto* back = searchBackButton(m_gameSearchInfoBgView);
    m_gameCountLabel = new QLabel(m_gameSearchInfoBgView);
    ViewStyle::setPixelFont(m_gameCountLabel, 14);
    infoRow->addWidget(back);
    infoRow->addWidget(m_gameCountLabel, 1);
    m_gameSearchInfoBgView->hide();
    column->addWidget(m_gameSearchInfoBgView);
    m_grid = new GameGrid(this);
    m_grid->tileClicked = [this](int index) { selectItem(index); };
    m_grid->scrolled = [this]() { checkLoadMore(true); };
    column->addWidget(m_grid, 1);
    m_gameSearchResultView = new SearchResultView(screens, this);
    m_gameSearchResultView->hide();
    column->addWidget(m_gameSearchResultView, 1);

    m_topSegmentView->selectedSegmentBlock = [this](const KVAllFGameSegmentModel& segment) {
        // Stored before loading, because checkLoadMore asks for the following pages with this
        // segment.
        m_currentSegmentModel = segment;
        loadGames(segment, false);
    };
    m_gameSearchResultView->callBackGameCount = [this](int count) {
        m_gameCountLabel->setText(countText(count));
        // With no results the whole row goes, its back button included; the clear button in the
        // search field is then the way out.
        m_gameSearchInfoBgView->setVisible(count != 0);
    };
    connect(m_searchField, &QLineEdit::textChanged, this, &GameStoreListViewController::searchTextChanged);
    const auto leaveSearch = [this]() {
        m_searchField->clear();
        // clear() signals a change only when there was text; the direct call brings the catalogue
        // back even if the field was already empty.
        searchTextChanged();
    };
    connect(back, &QPushButton::clicked, this, leaveSearch);
    connect(m_clearSearchBtn, &QPushButton::clicked, this, leaveSearch);
    connect(tellUs, &QPushButton::clicked, this, &GameStoreListViewController::tellUsAction);
    // The search bar's keys and clicks are watched application-wide, as the search bar always did:
    // Return anywhere starts a search with the field's text, Escape and clicks beside the field
    // take its focus. Every event passes on unchanged.
    qApp->installEventFilter(this);
    connect(&screens.acceleration, &AcceleratorProcessManager::accStatusChanged, this,
            [this](EAcceleratorStatus status) {
                const bool accing = status == EAcceleratorStatus::on;
                // Statuses other than on count as one state, so the tiles are rebuilt only when
                // acceleration turns on or off. The first signal always rebuilds them, as
                // m_gameIsAccing is still empty.
                if (!m_gameIsAccing || *m_gameIsAccing != accing) {
                    m_gameIsAccing = accing;
                    reloadGrid();
                }
            });
    connect(&screens.acceleration, &AcceleratorProcessManager::accDurationTick, this,
            [this](const QString& text) { showAccTimeOnTiles(m_screens, m_gameDataArray, m_grid->tiles(), text); });
    loadTags();
}

// Sees the events of the whole application, so each branch must first establish that the event
// concerns the search field or is a key's first delivery.
bool GameStoreListViewController::eventFilter(QObject* watched, QEvent* event)
{
    // A key press counts once: where it is first delivered (the focus widget, or a window without one).
    QWidget* focus = QApplication::focusWidget();
    // A key press that a widget ignores is offered to its parents in turn and passes this filter
    // each time. Without the check, one Return could start the same search several times.
    const bool firstDelivery =
        watched->isWidgetType() && (watched == focus || (!focus && static_cast<QWidget*>(watched)->isWindow()));
    if (event->type() == QEvent::KeyPress && firstDelivery) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_searchField->clearFocus();
            startSearch(m_searchField->text());
        } else if (key == Qt::Key_Escape) {
            m_searchField->clearFocus();
        }
    } else if (event->type() == QEvent::MouseButtonPress && m_searchField->hasFocus() && watched->isWidgetType()) {
        // Compared in global coordinates, since the pressed widget can be anywhere, even in
        // another window.
        const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (!QRect(m_searchField->mapToGlobal(QPoint(0, 0)), m_searchField->size()).contains(at)) {
            m_searchField->clearFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The failure view of the tags goes before the empty view of the games; null when neither is
// there.
DataLoadFailView* GameStoreListViewController::shownFailView() const
{
    if (m_failView) {
        return m_failView;
    }
    return m_emptyView;
}

// Asks for the segments. It can run again from the retry button of the failure view, so it must
// not assume that it is the first request.
void GameStoreListViewController::loadTags()
{
    KVProgressHUD::showLoading(QStringLiteral("加载中..."), this);
    QPointer<GameStoreListViewController> guard(this);
    // Asked again ("重新加载"): only the latest question's answer is taken.
    const AnswerGate::Ticket ticket = m_tagsGate.ask();
    m_screens.app.network.request(
        HttpMethod::Get, m_screens.app.config.apiUrl(QStringLiteral("/api/common_bll/v1/game/mac_tag_list")),
        {{QStringLiteral("client_type"), 60}}, {}, [guard, ticket](const ApiResponse& response) {
            // Tested before anything is touched: the page may be gone, and an outdated answer must
            // not take away the loading indicator of the newer request.
            if (!guard || !ticket) {
                return;
            }
            KVProgressHUD::dismissOver(guard);
            if (!response.success) {
                guard->m_failView = DataLoadFailView::show(guard, QStringLiteral("加载失败，请重试"),
                                                           QStringLiteral("重新加载"), [guard]() {
                                                               if (guard) {
                                                                   guard->loadTags();
                                                               }
                                                           });
                return;
            }
            QList<KVAllFGameSegmentModel> segments;
            for (const QJsonValue& entry :
                 Json::arrayValue(Json::dictionaryValue(response.result).value(QStringLiteral("tag_info")))) {
                segments.append(KVAllFGameSegmentModel::fromJson(entry));
            }
            guard->applyTags(segments);
        });
}

// Sorts the segments into the bar's two groups by tag_type and drops other types: types 0, 1, 2, 0
// give two categories and one platform.
void GameStoreListViewController::applyTags(const QList<KVAllFGameSegmentModel>& segments)
{
    QList<KVAllFGameSegmentModel> categories;
    QList<KVAllFGameSegmentModel> platforms;
    for (const KVAllFGameSegmentModel& segment : segments) {
        if (segment.tag_type == 0) {
            categories.append(segment);
        } else if (segment.tag_type == 1) {
            platforms.append(segment);
        }
    }
    // One group is enough for the bar to show; only when both are empty is it hidden and given no
    // segments.
    if (categories.isEmpty() && platforms.isEmpty()) {
        m_topSegmentView->hide();
        return;
    }
    m_topSegmentView->show();
    m_topSegmentView->setSegments(categories, platforms);
}

// Loads the first page of a segment, or with loadMore the page after the last one received. A
// first page resets the paging state right away, while the old tiles stay until the answer
// arrives.
void GameStoreListViewController::loadGames(const KVAllFGameSegmentModel& segment, bool loadMore)
{
    KVProgressHUD::showLoading(QStringLiteral("加载中..."), this);
    int page = 1;
    // A next page answers the category's question; another category is a new question, and the
    // answers still on their way for the one left are dropped.
    const AnswerGate::Ticket ticket = loadMore ? m_gamesGate.current() : m_gamesGate.ask();
    if (loadMore) {
        // The stored page number moves only in applyGames, once the page has arrived. If page 3
        // fails the number stays 2, and the next attempt asks for page 3 again.
        page = m_gameLoadCurrentPage + 1;
        // Keeps checkLoadMore from requesting the same page again while this one is on its way.
        m_isLoadingMore = true;
    } else {
        m_gameLoadCurrentPage = 1;
        m_canLoadMore = true;
        // A next page still on its way for the old segment will be dropped before it reaches the
        // line that clears this flag, so it has to be cleared here or paging would stay blocked.
        m_isLoadingMore = false;
    }
    // The notice belongs to the previous answer; the pointer is cleared as well so that
    // shownFailView no longer reports it.
    if (m_emptyView) {
        m_emptyView->deleteLater();
        m_emptyView = nullptr;
    }
    m_screens.app.network.request(HttpMethod::Get,
                                  m_screens.app.config.apiUrl(QStringLiteral("/api/common_bll/v1/mac_game_list")),
                                  {{QStringLiteral("page"), page},
                                   {QStringLiteral("limit"), PageSize},
                                   {QStringLiteral("client_type"), 60},
                                   {QStringLiteral("tag_id"), segment.tag_id},
                                   {QStringLiteral("sort_type"), segment.sort_type ? 1 : 0}},
                                  {}, [this, ticket, loadMore](const ApiResponse& response) {
                                      // A dropped answer returns before changing anything: the
                                      // loading flag and the indicator now belong to the newer
                                      // question.
                                      if (!ticket) {
                                          return;
                                      }
                                      KVProgressHUD::dismissOver(this);
                                      // Must come before applyGames, which ends in checkLoadMore,
                                      // and that refuses to ask while the flag is set.
                                      m_isLoadingMore = false;
                                      if (!response.success) {
                                          const QString msg = response.error ? response.error->msg : QString();
                                          // The service's own message is preferred, with a general
                                          // text when it is missing or empty. The games already
                                          // shown and the page number stay as they are.
                                          WJToastView::show(msg.isEmpty() ? QStringLiteral("获取游戏失败") : msg);
                                          return;
                                      }
                                      applyGames(gamesOfAnswer(response), loadMore);
                                  });
}

// Takes a page that has arrived: a next page is added to the list and counted, a first page
// replaces the list.
void GameStoreListViewController::applyGames(const QList<KVGameInfo>& games, bool loadMore)
{
    if (loadMore) {
        ++m_gameLoadCurrentPage;
        m_gameDataArray += games;
    } else {
        m_gameDataArray = games;
    }
    // A full page suggests that another follows; 19 games end the list. When the total is exactly
    // 40, page 3 comes back empty and ends it then.
    m_canLoadMore = games.size() >= PageSize;
    reloadGrid();
    // Only an empty first page gets here, as a next page is requested only when there are games
    // already.
    if (m_gameDataArray.isEmpty()) {
        m_emptyView = DataLoadFailView::show(m_grid, QStringLiteral("暂无内容"));
    }
    // Pages keep coming this way until the rows no longer fit in view or a short page arrives,
    // since a grid that cannot scroll would never ask by itself.
    checkLoadMore(false);
}

// Rebuilds every tile from the stored games without a request, so it also serves when only the
// acceleration state has changed.
void GameStoreListViewController::reloadGrid()
{
    QList<QWidget*> tiles;
    for (const KVGameInfo& game : std::as_const(m_gameDataArray)) {
        // Tiles are made in list order; selectItem depends on this to find the game by the tile's
        // index.
        tiles.append(catalogueTile(m_screens, game, MineGameListItem::OriginalType::gameStore));
    }
    // Read before the tiles are replaced and set again afterwards, so that a new page or a status
    // change does not throw the user back to the top. The scroll bar limits the value to its
    // range.
    const int scroll = m_grid->verticalScrollBar()->value();
    m_grid->setTiles(tiles);
    m_grid->verticalScrollBar()->setValue(scroll);
}

void GameStoreListViewController::checkLoadMore(bool scrolled)
{
    // The grid is hidden during a search, so no catalogue pages are loaded behind the results.
    if (!m_canLoadMore || m_isLoadingMore || m_gameDataArray.isEmpty() || !m_grid->isVisible()) {
        return;
    }
    // Scrolled to the end of the rows, or every row in view (a large window): the next page, while
    // there is one. Right after new tiles the scroll range is not yet theirs: only the rows count.
    const QScrollBar* bar = m_grid->verticalScrollBar();
    // The last condition excludes a grid with nothing to scroll, where 0 >= 0 would count as the
    // end. At 480 of 480 a scroll does count.
    const bool atEnd = scrolled && bar->value() >= bar->maximum() && bar->value() > 0;
    if (atEnd || m_grid->showsAllRows()) {
        Console::printLine(QStringLiteral("加载更多"));
        loadGames(m_currentSegmentModel, true);
    }
}

// Typing only shows or hides the clear button; the search itself waits for Return. An emptied
// field leaves the search and restores the catalogue.
void GameStoreListViewController::searchTextChanged()
{
    const bool empty = m_searchField->text().isEmpty();
    m_clearSearchBtn->setVisible(!empty);
    if (empty) {
        // The bar returns only if it has segments, so a failed or empty tag answer does not leave
        // a blank strip.
        m_topSegmentView->setVisible(!m_topSegmentView->showSegmentArray().isEmpty());
        m_gameSearchInfoBgView->hide();
        m_grid->show();
        m_gameSearchResultView->leave();
        m_gameSearchResultView->hide();
    }
}

void GameStoreListViewController::startSearch(const QString& keyword)
{
    m_searchField->clearFocus();
    // Returns before any view is switched, so Return in an empty field leaves the catalogue in
    // place.
    if (keyword.isEmpty()) {
        return;
    }
    m_screens.app.reports.reportActionEvent(QStringLiteral("allgame_search"));
    m_topSegmentView->hide();
    m_grid->hide();
    m_gameSearchResultView->show();
    m_gameSearchResultView->hideNoResult();
    // Keywords made of punctuation and blanks alone, or of one character the service cannot
    // match, never reach the server.
    if (CommonTool::isPunctuationOnly(keyword) || CommonTool::hasDisallowedCharacters(keyword)) {
        // Leaves the earlier search first, then shows an empty result, so the page looks as it
        // would after a search without matches.
        m_gameSearchResultView->leave();
        m_gameSearchResultView->showResults({});
        return;
    }
    m_gameSearchResultView->search(keyword);
}

void GameStoreListViewController::selectItem(int index)
{
    // An index outside the list is ignored before it can reach at(), which requires a valid one.
    if (index < 0 || index >= m_gameDataArray.size()) {
        return;
    }
    m_screens.accGame(m_gameDataArray.at(index), true);
    m_screens.app.reports.reportActionEvent(QStringLiteral("allgame_gamedetails_click"));
}

void GameStoreListViewController::tellUsAction()
{
    // Reported before the window is opened, so the report does not depend on when or how that call
    // returns.
    m_screens.app.reports.reportActionEvent(QStringLiteral("allgame_gameapply_click"));
    FeedBackGameWindowController::showModal(m_screens);
}
