// See AppOperateViews.h.
#include "AppOperateViews.h"

#include "AppContext.h"
#include "Common/ImageViews.h"
#include "Common/KVRouterManager.h"
#include "Common/RoundedClipEffect.h"
#include "Common/RowListView.h"
#include "Common/UiHelpers.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/Views/CycleStrip.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"
#include "Network/ConsoleLine.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The carousel's page dots: 6 points high, the current one 10 wide in white, the others 6 wide in
// white at half strength, 3 points apart; the row takes the size of its dots.
class AppBannerPageControl : public QWidget {
public:
    // Height of every dot and width of those not current; half of it is the corner radius, which
    // makes those dots circles.
    static constexpr int ItemWH = 6;
    static constexpr int ItemSelectW = 10;
    static constexpr int ItemMargin = 3;

    using QWidget::QWidget;
    void setPages(int count, int current)
    {
        m_count = count;
        m_current = current;
        // One dot is always counted at the wide size, so the width stays the same whichever page
        // is current: 3 pages give 2 × (6 + 3) + 10 = 28. With no pages the width is 0, as the
        // formula would otherwise leave 1.
        setFixedSize(count > 0 ? (count - 1) * (ItemWH + ItemMargin) + ItemSelectW : 0, ItemWH);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Runs along the row, since a dot's place depends on the widths before it: with page 1 of
        // 3 current the dots start at 0, 9 and 22, and the last ends at 28.
        qreal x = 0;
        for (int i = 0; i < m_count; ++i) {
            const bool selected = i == m_current;
            const qreal w = selected ? ItemSelectW : ItemWH;
            painter.setBrush(selected ? QColor(Qt::white) : QColor::fromRgbF(1, 1, 1, 0.5f));
            painter.drawRoundedRect(QRectF(x, 0, w, ItemWH), ItemWH / 2.0, ItemWH / 2.0);
            x += w + ItemMargin;
        }
    }

private:
    int m_count = 0;
    int m_current = 0;
};
constexpr int NewsInset = 12;      // the title's margin at either side of a news row
constexpr int NewsRadius = 12;     // the news panel's corners
constexpr int NewsBandHeight = 72; // the band at the top of a panel at least this tall

} // namespace

AppBannerScrollView::AppBannerScrollView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    // The fixed size also sets where the dots land, as their place is worked out from width() and
    // height().
    setFixedSize(314, 120);
    // Rounded corners, drawn smooth, that clip the banners.
    setGraphicsEffect(new RoundedClipEffect(8, this));
    m_strip = new CycleStrip(this);
    Ui::onLeftClick(this, [this]() { clickCurrent(); });
    auto* dots = new AppBannerPageControl(this);
    m_dots = dots;
    // The dots are resized before they are moved, because centring uses their new width: for 3
    // pages 28 wide they go to x = (314 - 28) / 2 = 143 and y = 120 - 5 - 6 = 109.
    m_strip->pageChanged = [this, dots](int page) {
        dots->setPages(static_cast<int>(m_orgDataList.size()), page);
        dots->move((width() - dots->width()) / 2, height() - 5 - dots->height());
    };
}

void AppBannerScrollView::reloadData(const QList<HomeBannerItemModel>& banners)
{
    // Stored before the strip gets its pages, so a page change it reports is counted against the
    // new list, and clickCurrent looks up the same banners.
    m_orgDataList = banners;
    m_strip->setPages(banners.size(), [this, &banners](int index) {
        return GameImageLoader::picture(m_app, banners.at(index).resourceURI);
    });
    // A single banner has nothing to page through, so it shows no dots.
    m_dots->setVisible(banners.size() >= 2);
    // Keeps the dots above the strip, which covers the whole carousel.
    m_dots->raise();
    for (const HomeBannerItemModel& banner : banners) {
        m_app.reports.reportActionEvent(
            QStringLiteral("app_banner_view"),
            {{QStringLiteral("action_extra_info"), QJsonObject{{QStringLiteral("adv_id"), banner.id}}}});
    }
    m_strip->restartTimer();
}

bool AppBannerScrollView::dotsShown() const
{
    // isHidden reads the dots' own state, so the answer holds even while the carousel itself is
    // not on screen, where isVisible would be false.
    return !m_dots->isHidden();
}

void AppBannerScrollView::clickCurrent()
{
    const int page = m_strip->currentPage();
    // With no banners there is no valid page, and the click does nothing and reports nothing.
    if (page < 0 || page >= m_orgDataList.size()) {
        return;
    }
    const HomeBannerItemModel& banner = m_orgDataList.at(page);
    KVRouterManager::route(QStringLiteral("EXTERNAL_WEB"), banner.redirectURL);
    m_app.reports.reportActionEvent(
        QStringLiteral("app_banner_click"),
        {{QStringLiteral("action_extra_info"), QJsonObject{{QStringLiteral("adv_id"), banner.id}}}});
}

void AppBannerScrollView::scrollWillStart()
{
    Console::printLine(QStringLiteral("scroll will start"));
}

void AppBannerScrollView::scrollDidEnd()
{
    Console::printLine(QStringLiteral("scroll did end"));
}

void AppBannerScrollView::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // the other buttons stop at the banner (its click is the left one, onLeftClick)
}

void AppBannerScrollView::mouseReleaseEvent(QMouseEvent* event)
{
    // A release left unaccepted would go on to the parent widget.
    event->accept();
}

void AppBannerScrollView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_strip->setGeometry(rect());
}

AppNewsItemView::AppNewsItemView(const NewsDataInfo& entry, QWidget* parent) : ElidedLabel(parent)
{
    QFont font = this->font();
    font.setPixelSize(12);
    // The underline is decided once, from the entry's redirect, and the row keeps it for life.
    font.setUnderline(leadsSomewhere(entry.redirect_way, entry.redirect_content));
    setFont(font);
    setFixedHeight(RowHeight);
    setContentsMargins(NewsInset, 0, NewsInset, 0);
    setFullText(entry.name); // cut to the row's width whenever that changes
    setToolTip(entry.name);
    // Sets the resting colours, which the constructor has not given the row before this.
    setHovered(false);
    Ui::onLeftClick(this, [this]() {
        if (clickBlock) {
            clickBlock();
        }
    });
}

void AppNewsItemView::setHovered(bool hovered)
{
    m_hovered = hovered;
    ViewStyle::setTextColor(this, ViewStyle::hex("#FFFFFF", hovered ? 1.0 : 0.6));
    QPalette palette = this->palette();
    // The tint is put in the palette in both states; only the auto-fill switch below decides
    // whether it is painted.
    palette.setColor(QPalette::Window, ViewStyle::hex("#FFFFFF", 0.05));
    setPalette(palette);
    setAutoFillBackground(hovered);
}

void AppNewsItemView::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // the other buttons stop at the row (its click is the left one, onLeftClick)
}

void AppNewsItemView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void AppNewsItemView::enterEvent(QEnterEvent* event)
{
    ElidedLabel::enterEvent(event);
    // Entering a row of an inactive window leaves it dim, and activating the window under a
    // resting pointer does not by itself send another enter event.
    if (Ui::inActiveWindow(this)) {
        setHovered(true);
    }
}

void AppNewsItemView::leaveEvent(QEvent* event)
{
    ElidedLabel::leaveEvent(event);
    // Cleared without asking about the window, so a row cannot stay lit if its window lost focus
    // while the pointer was on it.
    setHovered(false);
}

AppNewsInfoView::AppNewsInfoView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new RowListView(this);
    m_scrollView->setScrollerInsets(5, 5);
    // The row's index is dropped: the report says that a row was shown, not which one.
    m_scrollView->rowShown = [this](int) { m_app.reports.reportActionEvent(QStringLiteral("app_notice_view")); };
    frame->addWidget(m_scrollView);
}

void AppNewsInfoView::setDataSources(const QList<NewsDataInfo>& entries)
{
    m_dataSources = entries;
    // Only the pointers are dropped here; the row widgets themselves are in the hands of the list
    // view.
    m_rows.clear();
    QList<QWidget*> rows;
    for (int i = 0; i < entries.size(); ++i) {
        auto* row = new AppNewsItemView(entries.at(i));
        // The row keeps its index, not its entry. That works because m_dataSources and the rows
        // are replaced together, so index i means the same entry in both.
        row->clickBlock = [this, i]() { clickRow(i); };
        m_rows.append(row);
        rows.append(row);
    }
    // The rows were made without a parent and are handed over here; m_rows keeps the same pointers
    // under their own type for rows().
    m_scrollView->setRows(rows);
}

void AppNewsInfoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), NewsRadius, NewsRadius);
    // Both fills below are plain rectangles, so this clip is what rounds the panel.
    painter.setClipPath(panel);
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, ViewStyle::hex("#2A2E32"));
    shade.setColorAt(1, ViewStyle::hex("#23272B"));
    painter.fillRect(rect(), shade);
    // Goes by the panel's height, not its row count: 72 is two 36-point rows, so a panel of 36
    // gets the plain shade alone.
    if (height() >= NewsBandHeight) {
        QLinearGradient band(0, 0, 0, NewsBandHeight);
        band.setColorAt(0, ViewStyle::hex("#16FFFF", 0.1));
        // Fully transparent at the band's lower end, so it melts into the shade without an edge.
        band.setColorAt(1, ViewStyle::hex("#303437", 0));
        painter.fillRect(QRect(0, 0, width(), NewsBandHeight), band);
    }
}

void AppNewsInfoView::clickRow(int index)
{
    KVRouterManager::routeAt(m_dataSources, index);
    // Sent for every click on a row, whether or not its entry leads anywhere.
    m_app.reports.reportActionEvent(QStringLiteral("app_notice_click"));
}
