// See TileFlowLayout.h.
#include "TileFlowLayout.h"

#include <QWidget>
#include <algorithm>

// Places tiles in a grid whose cell is as large as the largest size hints. One routine, arrange,
// both measures for heightForWidth and places for setGeometry, so the reported height and the real
// rows agree. The layout owns its items and deletes them at its end.
TileFlowLayout::TileFlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
}

TileFlowLayout::~TileFlowLayout()
{
    // takeAt answers null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void TileFlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* TileFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* TileFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize TileFlowLayout::cellSize() const
{
    QSize cell;
    for (const QLayoutItem* item : m_items) {
        if (!item->isEmpty()) {
            // Width and height grow separately: tiles of 80x20 and 50x40 give a cell of 80x40.
            cell = cell.expandedTo(item->sizeHint());
        }
    }
    return cell;
}

int TileFlowLayout::columnsAt(int width) const
{
    const QMargins margins = contentsMargins();
    const int room = width - margins.left() - margins.right();
    const int cell = cellSize().width();
    if (cell <= 0) {
        return 1;
    }
    // The last tile needs no gap after it, so one spacing is added to the room: room 320, cell 100
    // and spacing 10 give 330 / 110 = 3 columns.
    return std::max(1, (room + m_spacing) / (cell + m_spacing));
}

int TileFlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QMargins margins = contentsMargins();
    const QRect room = rect.marginsRemoved(margins);
    const QSize cell = cellSize();
    const int columns = columnsAt(rect.width());
    int shown = 0;
    for (QLayoutItem* item : m_items) {
        // An item whose widget is hidden counts as empty and takes no cell, so the tiles after it
        // close up.
        if (item->isEmpty()) {
            continue;
        }
        if (apply) {
            const int column = shown % columns;
            const int row = shown / columns;
            item->setGeometry(QRect(
                QPoint(room.x() + column * (cell.width() + m_spacing), room.y() + row * (cell.height() + m_spacing)),
                item->sizeHint()));
        }
        ++shown;
    }
    // Rounds up: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows. With no tiles it is 0, and just
    // the margins are left.
    const int rows = (shown + columns - 1) / columns;
    return margins.top() + margins.bottom() + (rows > 0 ? rows * cell.height() + (rows - 1) * m_spacing : 0);
}

int TileFlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize TileFlowLayout::minimumSize() const
{
    // One column: the widest tile with the margins beside it.
    const QMargins margins = contentsMargins();
    return {cellSize().width() + margins.left() + margins.right(), margins.top() + margins.bottom()};
}

QSize TileFlowLayout::sizeHint() const
{
    const QSize least = minimumSize();
    // At the least width one column fits, so this is the height of all shown tiles stacked.
    return {least.width(), heightForWidth(least.width())};
}

void TileFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}
