// The scrolling grid of game tiles of the user's games, the store and the search results: as many
// columns as its width holds, every tile whole at any width, the rows scrolling. It owns its tiles;
// a reload keeps the tiles it is given again and drops the others. A (left) click on a tile, outside
// its own buttons, is reported with the tile's index.
#pragma once

#include <QScrollArea>
#include <functional>

class TileFlowLayout;

class GameGrid : public QScrollArea {
    Q_OBJECT
public:
    explicit GameGrid(QWidget* parent = nullptr);
    void setTiles(const QList<QWidget*>& tiles);
    QList<QWidget*> tiles() const { return m_tiles; }
    // How many tiles a row holds now.
    int columns() const;

    std::function<void(int index)> tileClicked;
    // Runs when the grid's visible area moves (scrolling, resizing) or its rows change in height.
    std::function<void()> scrolled;
    // Every row is in view at the grid's width: there is nothing to scroll.
    bool showsAllRows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_content;
    TileFlowLayout* m_layout;
    QList<QWidget*> m_tiles;
};
