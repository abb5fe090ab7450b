// See GameTopSegmentView.h.
#include "GameTopSegmentView.h"

#include "Common/AppImages.h"
#include "Common/ImageViews.h"
#include "Common/LeftClick.h"
#include "Common/OverlayPlacement.h"
#include "Common/OverlayScroller.h"
#include "Common/ScrollViews.h"
#include "Common/UiHelpers.h"
#include "ViewStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Draws the category bar, with the platforms gathered behind one last item that opens a pop-up
// list. A choice from either place goes through updateSelection, which changes the entries of
// m_showSegmentArray, then reload, which makes the buttons anew from them, and then
// selectedSegmentBlock, which tells the owner. The buttons hold no state that outlives a reload,
// so the entries must be changed first. Closing the list is noticed by an event filter, which
// reloads once more and centres the platform item.
constexpr int ItemFontPx = 14;
constexpr int ArrowSide = 12;
constexpr int PlatformButtonHeight = 40;
constexpr int PlatformListWidth = 168;

QFont itemFont(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPixelSize(ItemFontPx);
    return font;
}

// One item of the bar: its text (green when selected, brighter under the pointer), the short
// underline of the selected item and, on the platform item, the arrow of its list.
class GameSegmentItemView : public QPushButton {
public:
    // The selected state is copied here and not updated afterwards, even when the button is
    // checked by a click; a new selection shows only once reload has made new items.
    GameSegmentItemView(const KVAllFGameSegmentModel& segment, QWidget* parent)
        : QPushButton(GameTopSegmentView::itemText(segment.tag_name), parent), m_selected(segment.isSelected),
          m_platform(segment.isPlatform)
    {
        setFlat(true);
        setCheckable(true);
        setChecked(m_selected);
        setCursor(Qt::PointingHandCursor);
        setToolTip(segment.tag_name);
        setFont(itemFont(this));
        setIndicator(QStringLiteral("icon_gameStore_segment_platformArrow_down"));
        // paintEvent works out the same width to place the arrow and the underline, so the two
        // must agree. A text 28 wide gives an item of 29, or 29 + 12 + 3 = 44 with the arrow.
        const int textWidth = QFontMetrics(font()).horizontalAdvance(text()) + 1;
        setFixedSize(textWidth + (m_platform ? ArrowSide + 3 : 0), 36);
    }

    void setIndicator(const QString& image)
    {
        if (m_platform) {
            // The picture is fetched in device pixels and then marked with the ratio: at a ratio
            // of 2 it is 24 by 24 pixels and still drawn 12 wide, so it stays sharp.
            m_indicator = Ui::pixmap(image, QSize(ArrowSide, ArrowSide) * devicePixelRatioF());
            m_indicator.setDevicePixelRatio(devicePixelRatioF());
            update();
        }
    }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        QPushButton::enterEvent(event);
        m_hover = true;
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        QPushButton::leaveEvent(event);
        m_hover = false;
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = m_selected ? ViewStyle::hex("#1BF5A7") : ViewStyle::hex("#FFFFFF", m_hover ? 0.8 : 0.6);
        const int textWidth = QFontMetrics(font()).horizontalAdvance(text()) + 1;
        painter.setFont(font());
        painter.setPen(colour);
        // The lowest 4 of the 36 are kept for the underline. Text and arrow are centred in the 32
        // above it, which puts the arrow's top at (36 - 4 - 12) / 2 = 10.
        painter.drawText(QRect(0, 0, textWidth, height() - 4), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (m_platform) {
            painter.drawPixmap(textWidth + 3, (height() - 4 - ArrowSide) / 2, m_indicator);
        }
        if (m_selected) {
            QPainterPath line;
            // Centred under the text alone, not the arrow: for a text width of 29 the 16-wide line
            // starts at 6.5.
            line.addRoundedRect(QRectF((textWidth - 16) / 2.0, height() - 4, 16, 3), 1.5, 1.5);
            painter.fillPath(line, ViewStyle::hex("#1BF5A7"));
        }
    }

private:
    bool m_selected;
    bool m_platform;
    bool m_hover = false;
    QPixmap m_indicator;
};

// One platform in the list: its icon and name on a clear rounded row that lightens under the
// pointer (where the full name shows as a tooltip).
class KVAllGameSegmentPlatformButton : public QWidget {
public:
    KVAllGameSegmentPlatformButton(const KVAllFGameSegmentModel& platform, QWidget* parent)
        : QWidget(parent), m_segmentModel(platform), m_iconImageView(new AspectFillLabel(this)),
          m_titleLabel(new ElidedLabel(platform.tag_name, this))
    {
        setObjectName(QStringLiteral("platformRow"));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(PlatformButtonHeight);
        // selectBlock is looked up at the click, as it is assigned only after the row has been
        // constructed.
        Ui::onLeftClick(this, [this]() {
            if (selectBlock) {
                selectBlock(m_segmentModel);
            }
        });
        m_iconImageView->setFixedSize(20, 20);
        ViewStyle::setTextColor(m_titleLabel, Ui::rgb(157, 157, 158));
        ViewStyle::setPixelFont(m_titleLabel, 12);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 0, 8, 0);
        row->setSpacing(8);
        row->addWidget(m_iconImageView);
        row->addWidget(m_titleLabel, 1);
    }

    QLabel* iconImageView() const { return m_iconImageView; }
    std::function<void(const KVAllFGameSegmentModel&)> selectBlock;

protected:
    void enterEvent(QEnterEvent* event) override
    {
        QWidget::enterEvent(event);
        // Under the pointer in a window that is not active, the row neither lightens nor takes its
        // tooltip.
        if (!Ui::inActiveWindow(this)) {
            return;
        }
        m_hover = true;
        setToolTip(m_segmentModel.tag_name);
        update();
    }
    void leaveEvent(QEvent* event) override
    {
        QWidget::leaveEvent(event);
        m_hover = false;
        setToolTip({});
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_hover) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath back;
        back.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(back, ViewStyle::hex("#FFFFFF", 0.06));
    }

private:
    KVAllFGameSegmentModel m_segmentModel;
    QLabel* m_iconImageView;
    ElidedLabel* m_titleLabel;
    bool m_hover = false;
};

} // namespace

// The platform list: a clear pop-up window with a dark rounded panel (#141414, a 1-point border of
// white at 0.1), at most six rows at once, the thin scroller for more.
class KVAllGameSegmentPlatformViewController : public QWidget {
public:
    // As a Qt::Popup it closes by itself on a click outside, without a call from the bar. The
    // owner is its parent and deletes it; closing only hides it, so the same window serves each
    // opening.
    explicit KVAllGameSegmentPlatformViewController(QWidget* owner)
        : QWidget(owner, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    {
        // Without a translucent window the corners outside the rounded panel would be painted as a
        // square.
        setAttribute(Qt::WA_TranslucentBackground);
        auto* panel = new QWidget(this);
        panel->setObjectName(QStringLiteral("platformPanel"));
        ViewStyle::setBox(panel, ViewStyle::hex("#141414"), 16, 1, ViewStyle::hex("#FFFFFF", 0.1));
        auto* frame = new QVBoxLayout(this);
        frame->setContentsMargins(0, 0, 0, 0);
        frame->addWidget(panel);
        m_mainBackScrollView = new NoBounceScrollView(panel);
        m_mainBackScrollView->setFrameShape(QFrame::NoFrame);
        m_mainBackScrollView->setWidgetResizable(true);
        OverlayScroller::attach(m_mainBackScrollView)->bgColor = ViewStyle::hex("#141414");
        m_mainBackScrollView->viewport()->setAutoFillBackground(false);
        m_backContentView = new QWidget;
        m_list = new QVBoxLayout(m_backContentView);
        m_list->setContentsMargins(8, 8, 8, 8);
        m_list->setSpacing(4);
        m_list->setAlignment(Qt::AlignTop);
        m_mainBackScrollView->setWidget(m_backContentView);
        m_backContentView->setAutoFillBackground(false);
        auto* inner = new QVBoxLayout(panel);
        // The rows stay 8 inside the edge, clear of the panel's border drawn under them.
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(m_mainBackScrollView);
        setFixedWidth(PlatformListWidth);
    }

    // Told the index of the chosen platform.
    std::function<void(int index)> selectBlock;
    // Must be set before setPlatforms, which calls it while making the rows; rows made without it
    // get no icon.
    std::function<void(QLabel*, const QString&)> loadIcon;

    void setPlatforms(const QList<KVAllFGameSegmentModel>& platforms)
    {
        // An empty list leaves the rows and the height of the last call in place.
        if (platforms.isEmpty()) {
            return;
        }
        Ui::dropLater(m_buttonArray);
        for (int i = 0; i < platforms.size(); ++i) {
            const KVAllFGameSegmentModel& platform = platforms.at(i);
            auto* button = new KVAllGameSegmentPlatformButton(platform, m_backContentView);
            // The row reports its position, not its model. The bar looks it up in
            // m_platformSegmentArray, so the list given here must be in the same order as that
            // array.
            button->selectBlock = [this, i](const KVAllFGameSegmentModel&) {
                if (selectBlock) {
                    selectBlock(i);
                }
            };
            if (loadIcon) {
                loadIcon(button->iconImageView(), platform.tag_icon);
            }
            m_list->addWidget(button);
            m_buttonArray.append(button);
        }
        // At most six show at once; the list scrolls for more, starting at the first.
        const auto heightFor = [](qsizetype n) { return static_cast<int>((n + 1) * 4 + n * PlatformButtonHeight + 8); };
        // Matches the list's layout: 8 above and below, 40 a row and 4 between rows. Two platforms
        // give 3 * 4 + 2 * 40 + 8 = 100; six or more give 7 * 4 + 6 * 40 + 8 = 276.
        setFixedHeight(heightFor(std::min<qsizetype>(6, platforms.size())));
        m_mainBackScrollView->verticalScrollBar()->setValue(0);
    }

private:
    NoBounceScrollView* m_mainBackScrollView;
    QWidget* m_backContentView;
    QVBoxLayout* m_list;
    QList<QWidget*> m_buttonArray;
};

GameTopSegmentView::GameTopSegmentView(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(36);
    m_scrollView = new QScrollArea(this);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollView->setWidgetResizable(true);
    m_scrollView->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    m_row = new QHBoxLayout(content);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(30);
    // The stretch stays behind the items, since reload inserts each one at its own index; it takes
    // the spare width and keeps a short bar to the left.
    m_row->addStretch();
    m_scrollView->setWidget(content);
    content->setAutoFillBackground(false);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(m_scrollView);

    m_popoverContentVC = new KVAllGameSegmentPlatformViewController(this);
    // The filter is how the bar learns that the list has closed, as a click elsewhere hides it
    // without calling any method here.
    m_popoverContentVC->installEventFilter(this);
    // Forwarded through a lambda so that the bar's own loadIcon is read when an icon is wanted; it
    // may be set after construction.
    m_popoverContentVC->loadIcon = [this](QLabel* target, const QString& url) {
        if (loadIcon) {
            loadIcon(target, url);
        }
    };
    m_popoverContentVC->selectBlock = [this](int index) { choosePlatform(index); };
}

// Six characters stay whole, while seven or more become the first six and three dots. The item's
// tooltip keeps the full name.
QString GameTopSegmentView::itemText(const QString& tagName)
{
    return tagName.size() >= 7 ? tagName.left(6) + QStringLiteral("...") : tagName;
}

// Replaces the whole bar, selects the first category and reports it as if it had been clicked, so
// the owner needs no separate first load. Without categories nothing is reported, even when there
// are platforms.
void GameTopSegmentView::setSegments(const QList<KVAllFGameSegmentModel>& categories,
                                     const QList<KVAllFGameSegmentModel>& platforms)
{
    QList<KVAllFGameSegmentModel> shown = categories;
    if (!shown.isEmpty()) {
        shown[0].isSelected = true;
    }
    m_normalSegmentArray = shown;
    m_platformSegmentArray = platforms;
    m_showSegmentArray = shown;
    if (!platforms.isEmpty()) {
        KVAllFGameSegmentModel platformItem = KVAllFGameSegmentModel::fromJson(QJsonObject());
        platformItem.tag_name = QStringLiteral("平台");
        platformItem.isPlatform = true;
        // The platform item must be the last entry: showPlatformPopover turns the arrow of the
        // last item, and the event filter centres the last one.
        m_showSegmentArray.append(platformItem);
    }
    reload();
    if (!shown.isEmpty() && selectedSegmentBlock) {
        selectedSegmentBlock(shown.first());
    }
}

void GameTopSegmentView::reload()
{
    // The items are made anew: the focus goes on to the new one in the place of the one that had it
    // (an item chosen by key, the platform item once its list closes).
    const qsizetype focused = m_items.indexOf(qobject_cast<QPushButton*>(window()->focusWidget()));
    // The item whose click is being handled can be among these, so they must not be destroyed
    // before its handler returns.
    Ui::dropLater(m_items);
    for (int i = 0; i < m_showSegmentArray.size(); ++i) {
        auto* item = new GameSegmentItemView(m_showSegmentArray.at(i), m_scrollView->widget());
        connect(item, &QPushButton::clicked, this, [this, i]() { clickItem(i); });
        m_row->insertWidget(i, item);
        m_items.append(item);
        if (i == focused) {
            // A new child stays hidden until its layout shows it, and a hidden widget cannot take
            // the focus at once, so it is shown first.
            item->show();
            item->setFocus(Qt::OtherFocusReason);
        }
    }
}

void GameTopSegmentView::clickItem(int index)
{
    if (index < 0 || index >= m_showSegmentArray.size()) {
        return;
    }
    // A copy, because updateSelection rewrites the entries and the owner's callback may replace
    // the list through setSegments.
    const KVAllFGameSegmentModel segment = m_showSegmentArray.at(index);
    if (segment.isPlatform) {
        // Opening the list changes no selection and reports nothing; that waits for
        // choosePlatform.
        showPlatformPopover(m_items.value(index));
    } else {
        updateSelection(segment);
        reload();
        if (selectedSegmentBlock) {
            selectedSegmentBlock(segment);
        }
    }
    centreItem(index);
}

void GameTopSegmentView::centreItem(int index)
{
    QWidget* item = m_items.value(index);
    if (!item) {
        return;
    }
    // After a reload the new items have no final position until the layout runs; without this the
    // bar would scroll by stale geometry.
    m_scrollView->widget()->layout()->activate();
    QScrollBar* bar = m_scrollView->horizontalScrollBar();
    // An item centred at 500 in a viewport 300 wide scrolls to 350. For items near either end the
    // scroll bar limits the value to its range, so they come only as near to the middle as the
    // content allows.
    bar->setValue(item->geometry().center().x() - m_scrollView->viewport()->width() / 2);
}

// A segment with tag_type 1 counts as a platform: the platform item is selected and takes its
// name, and the categories are cleared. Any other segment selects the category with its tag_id and
// gives the platform item its general name back, so a category and a platform are not selected
// together.
void GameTopSegmentView::updateSelection(const KVAllFGameSegmentModel& segment)
{
    for (KVAllFGameSegmentModel& item : m_showSegmentArray) {
        if (segment.tag_type == 1) {
            item.isSelected = item.isPlatform;
            if (item.isPlatform) {
                item.tag_name = segment.tag_name;
            }
        } else {
            item.isSelected = !item.isPlatform && item.tag_id == segment.tag_id;
            if (item.isPlatform) {
                item.tag_name = QStringLiteral("平台");
            }
        }
    }
}

void GameTopSegmentView::showPlatformPopover(QWidget* anchor)
{
    // The rows are made again at each call, which also returns the list to its top.
    m_popoverContentVC->setPlatforms(m_platformSegmentArray);
    if (m_popoverContentVC->isVisible()) {
        m_popoverContentVC->hide();
        return;
    }
    // The cast holds because reload puts only GameSegmentItemView objects into m_items.
    if (auto* item = static_cast<GameSegmentItemView*>(m_items.isEmpty() ? nullptr : m_items.last())) {
        item->setIndicator(QStringLiteral("icon_gameStore_segment_platformArrow_up"));
    }
    if (anchor) {
        // Below the item, centred on it, 10 away, wherever the item goes while the list is open.
        OverlayPlacement::keep(
            m_popoverContentVC,
            [](const QWidget& popover, const QWidget& item) {
                const QPoint centre = item.mapToGlobal(QPoint(item.width() / 2, item.height()));
                // The left edge is half the list's width from the item's centre: a list 168 wide
                // under a centre at 500 starts at 416. The positions are global because the list
                // is a window of its own.
                return QRect(QPoint(centre.x() - popover.width() / 2, centre.y() + 10), popover.size());
            },
            anchor);
    }
    m_popoverContentVC->show();
    // The keyboard goes on in the list: its first platform has the focus.
    for (QWidget* row : m_popoverContentVC->findChildren<QWidget*>(QStringLiteral("platformRow"))) {
        // Rows hidden within the list are passed over, so the focus does not land on one that
        // cannot be seen.
        if (row->isVisibleTo(m_popoverContentVC)) {
            row->setFocus(Qt::PopupFocusReason);
            break;
        }
    }
}

bool GameTopSegmentView::eventFilter(QObject* watched, QEvent* event)
{
    // However the list closes (a choice, a second click, a click elsewhere), the arrow turns down
    // again and the platform item comes into the middle of the bar.
    if (watched == m_popoverContentVC && event->type() == QEvent::Hide) {
        // Hide arrives inside the hide() call, while choosePlatform still has its reload and
        // callback to do. Waiting a turn lets those finish, and a list opened again by then keeps
        // its upward arrow.
        QTimer::singleShot(0, this, [this]() {
            if (m_popoverContentVC->isVisible()) {
                return;
            }
            reload();
            // The new items get time to be laid out first. The index is worked out when the timer
            // fires, so it fits the items of that moment; on an empty bar it is -1 and centreItem
            // does nothing.
            QTimer::singleShot(100, this, [this]() { centreItem(static_cast<int>(m_items.size()) - 1); });
        });
    }
    return QWidget::eventFilter(watched, event);
}

bool GameTopSegmentView::platformListShown() const
{
    return m_popoverContentVC->isVisible();
}

QWidget* GameTopSegmentView::platformList() const
{
    return m_popoverContentVC;
}

// The selection is updated before the list hides, so the reload here and the later one from the
// event filter both show the chosen platform's name. The owner is told last, when the bar already
// shows the choice. An index outside the array leaves the list open and the selection as it was.
void GameTopSegmentView::choosePlatform(int index)
{
    if (index < 0 || index >= m_platformSegmentArray.size()) {
        return;
    }
    const KVAllFGameSegmentModel platform = m_platformSegmentArray.at(index);
    updateSelection(platform);
    m_popoverContentVC->hide();
    reload();
    if (selectedSegmentBlock) {
        selectedSegmentBlock(platform);
    }
}
