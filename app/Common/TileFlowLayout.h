// A layout of tiles in rows, left to right and then down: as many tiles in a row as its width holds
// (one at the least), so every tile keeps its own size and shows whole at any width. It reports the
// height its rows need at a width (heightForWidth), so a scroll area that resizes its content gives
// it that height and scrolls through the rows.
#pragma once

#include <QLayout>
#include <QList>

class TileFlowLayout : public QLayout {
public:
    explicit TileFlowLayout(QWidget* parent = nullptr, int spacing = 0);
    ~TileFlowLayout() override;

    // How many tiles a row holds at the layout's current width.
    int columns() const { return columnsAt(geometry().width()); }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int spacing() const override { return m_spacing; }
    void setSpacing(int spacing) override { m_spacing = spacing; }

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The widest tile and the tallest one (tiles of one grid are all of one size).
    QSize cellSize() const;
    int columnsAt(int width) const;
    // Lays the tiles out in `rect` when `apply`, and answers the height they take there.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};
