// See PageControls.h.
#include "PageControls.h"

#include "HexColor.h"

#include <QPainter>
#include <QStyle>

// Draws two kinds of page indicator. In both controls reloadItems rebuilds the dots from the page
// count, and updateItems places them and marks the current one; a changed count or current page
// has no effect until the matching call. NoticePageControl sizes itself to its row and lets its
// dots paint themselves, while WJPageControl centres a holder in its own width and styles plain
// child widgets.
NoticePageItemView::NoticePageItemView(QWidget* parent)
    : QWidget(parent), selecteItemColor(Ui::fromHex(QStringLiteral("#34D178"))),
      selecteBgColor(Ui::fromHex(QStringLiteral("#34D178"), 0.2))
{
}

void NoticePageItemView::updateStyle()
{
    update();
}

void NoticePageItemView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(selecteBgColor); // the faint ring around the inner dot
        painter.drawEllipse(rect());
    }
    // In a 10 by 10 view the inner dot covers 2 to 8, which leaves a ring 2 wide around it.
    const QRectF inner(width() / 2.0 - 3, height() / 2.0 - 3, 6, 6);
    painter.setBrush(selected ? selecteItemColor : normalItemColor);
    painter.setPen(selected ? QPen(Qt::NoPen) : QPen(QColor::fromRgbF(1, 1, 1, 0.4f), 0.5));
    painter.drawEllipse(inner);
}

NoticePageControl::NoticePageControl(QWidget* parent)
    : QWidget(parent), selecteItemColor(Ui::fromHex(QStringLiteral("#34D178"))),
      normalItemColor(QColor::fromRgbF(0, 0, 0, 0.5f))
{
}

void NoticePageControl::reloadItems()
{
    // The dots are deleted at once, so pointers taken from pageItems do not survive a reload.
    qDeleteAll(pageItems);
    pageItems.clear();
    const int dots = qMax(1, pageCount); // no pages: one dot, as for one page
    for (int i = 0; i < dots; ++i) {
        auto* dot = new NoticePageItemView(this);
        dot->normalItemColor = normalItemColor;
        dot->selecteItemColor = selecteItemColor;
        dot->selected = i == 0;
        dot->show();
        pageItems.append(dot);
    }
    // Gaps lie between dots only: three dots at the default sizes take 2 × (10 + 2) + 10 = 34.
    const qreal width = (dots - 1) * (itemWH + itemMargin) + itemWH;
    setFixedSize(qRound(width), qRound(itemWH));
    updateItems();
}

void NoticePageControl::placeItems()
{
    for (int i = 0; i < pageItems.size(); ++i) {
        pageItems.at(i)->setGeometry(qRound(i * (itemWH + itemMargin)), 0, qRound(itemWH), qRound(itemWH));
    }
}

void NoticePageControl::updateItems()
{
    placeItems();
    for (int i = 0; i < pageItems.size(); ++i) {
        NoticePageItemView* dot = pageItems.at(i);
        // With fewer than two pages the single dot is lit whatever currentPage holds; with more, a
        // currentPage out of range lights none.
        dot->selected = pageCount < 2 || i == currentPage;
        dot->updateStyle();
    }
}

WJPageControl::WJPageControl(QWidget* parent)
    : QWidget(parent), normalItemColor(QColor::fromRgbF(220 / 255.0f, 220 / 255.0f, 220 / 255.0f, 1)),
      m_itemsBg(new QWidget(this))
{
    // The height of 20 stays, as reloadItems changes only the width; the dots are centred on it.
    m_itemsBg->setGeometry(0, 0, 100, 20);
}

void WJPageControl::reloadItems()
{
    qDeleteAll(pageItems);
    pageItems.clear();
    const qreal most = qMax(selectItemWH, normalItemWH);
    // Spacing runs from centre to centre, so only the end dots add half a dot each: three dots
    // need 2 × 20 + 8 = 48. No pages give the width of one dot, 8.
    m_itemsBg->resize(qRound((qMax(pageCount, 1) - 1) * itemMargin + most), m_itemsBg->height());
    for (int i = 0; i < pageCount; ++i) {
        auto* dot = new QWidget(m_itemsBg);
        dot->setAttribute(Qt::WA_StyledBackground);
        dot->show();
        pageItems.append(dot);
    }
    updateItems();
}

void WJPageControl::updateItems()
{
    m_itemsBg->move(qRound((width() - m_itemsBg->width()) * 0.5), m_itemsBg->y());
    const qreal most = qMax(selectItemWH, normalItemWH);
    const qreal middle = m_itemsBg->height() / 2.0;
    for (int i = 0; i < pageItems.size(); ++i) {
        const bool current = pageCount < 2 || i == currentPage;
        const qreal side = pageCount < 2 ? selectItemWH : (current ? selectItemWH : normalItemWH);
        const QColor colour = current ? selecteItemColor : normalItemColor;
        // Centres are set from the larger size, so a dot grows in place: the second of three is
        // centred at 4 + 20 = 24 and spans 20 to 28 when current, 22 to 26 when not.
        const qreal centreX = pageCount < 2 ? m_itemsBg->width() / 2.0 : most / 2 + i * itemMargin;
        QWidget* dot = pageItems.at(i);
        dot->setGeometry(QRectF(centreX - side / 2, middle - side / 2, side, side).toRect());
        dot->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: %5px;")
                               .arg(colour.red())
                               .arg(colour.green())
                               .arg(colour.blue())
                               .arg(colour.alphaF())
                               .arg(side / 2));
    }
}

void WJPageControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The holder's position comes from this control's width, so it must be centred again.
    updateItems();
}
