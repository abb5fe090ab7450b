// A list of fixed-height rows, one under the other, in a clear scroll area with the app's thin
// scroller over the rows' right edge (OverlayScroller). The owner learns each time a row comes into
// view: every row in view after a new set of rows, and each row that scrolling brings in.
#pragma once

#include <QList>
#include <QScrollArea>
#include <functional>

class OverlayScroller;
class QVBoxLayout;

class RowListView : public QScrollArea {
    Q_OBJECT
public:
    explicit RowListView(QWidget* parent = nullptr);

    // Replaces the rows (each of a fixed height, as wide as the list; the list takes them) and shows
    // the list from its top.
    void setRows(const QList<QWidget*>& rows);
    const QList<QWidget*>& rows() const { return m_rows; }
    // Keeps the scroller this far from the list's top and bottom edges.
    void setScrollerInsets(int top, int bottom);
    OverlayScroller* scroller() const { return m_scroller; }
    bool scrollerShown() const;
    // The rows that lie, at least in part, in the view now.
    QList<int> rowsInView() const;

    std::function<void(int row)> rowShown;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void reportRowsInView();

    QVBoxLayout* m_column;
    QList<QWidget*> m_rows;
    QList<bool> m_inView;
    OverlayScroller* m_scroller;
};
