// See GameGrid.h.
#include "GameGrid.h"

#include "Common/LeftClick.h"
#include "Common/OverlayScroller.h"
#include "Common/ScrollViews.h"
#include "Common/TileFlowLayout.h"
#include "Common/UiHelpers.h"

#include <QScrollBar>

GameGrid::GameGrid(QWidget* parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The thin rounded scroller over the tiles, never a horizontal one.
    OverlayScroller::attach(this);
    m_content = new QWidget;
    // As many columns as the grid's width holds, every tile whole; the rows scroll.
    m_layout = new TileFlowLayout(m_content, 16);
    setWidget(m_content);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    const auto moved = [this]() {
        if (scrolled) {
            scrolled();
        }
    };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, moved);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, moved);
}

bool GameGrid::showsAllRows() const
{
    return m_layout->heightForWidth(viewport()->width()) <= viewport()->height();
}

void GameGrid::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    if (scrolled) {
        scrolled();
    }
}

void GameGrid::setTiles(const QList<QWidget*>& tiles)
{
    QList<QWidget*> dropped;
    for (QWidget* tile : std::as_const(m_tiles)) {
        m_layout->removeWidget(tile);
        if (!tiles.contains(tile)) {
            dropped.append(tile);
        }
    }
    Ui::dropLater(dropped);
    m_tiles = tiles;
    for (int i = 0; i < m_tiles.size(); ++i) {
        QWidget* tile = m_tiles.at(i);
        Ui::onLeftClick(tile, [this, tile]() {
            const int index = static_cast<int>(m_tiles.indexOf(tile));
            if (index >= 0 && tileClicked) {
                tileClicked(index);
            }
        });
        m_layout->addWidget(tile);
        // Shown at once, beside the tiles kept: a layout shows a new tile only a turn later (a
        // grid not on screen shows its tiles with itself).
        if (m_content->isVisible()) {
            tile->show();
        }
    }
}

int GameGrid::columns() const
{
    return m_layout->columns();
}
