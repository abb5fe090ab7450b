// Page indicators: the banner's row of round dots with a green current dot (NoticePageControl, each
// dot a NoticePageItemView), and the carousel's dots, a wider white current dot (WJPageControl).
// Owners set the page count and reload, then set the current page and update.
#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

class NoticePageItemView : public QWidget {
    Q_OBJECT
public:
    explicit NoticePageItemView(QWidget* parent = nullptr);

    QColor selecteItemColor;
    QColor selecteBgColor;
    QColor normalItemColor = Qt::white;
    bool selected = false;
    void updateStyle();

protected:
    void paintEvent(QPaintEvent* event) override;
};

class NoticePageControl : public QWidget {
    Q_OBJECT
public:
    explicit NoticePageControl(QWidget* parent = nullptr);

    qreal itemWH = 10;
    qreal itemMargin = 2;
    QList<NoticePageItemView*> pageItems;
    int pageCount = 0;
    int currentPage = 0;
    QColor selecteItemColor;
    QColor normalItemColor;

    void reloadItems();
    void updateItems();

private:
    void placeItems();
};

class WJPageControl : public QWidget {
    Q_OBJECT
public:
    explicit WJPageControl(QWidget* parent = nullptr);

    qreal normalItemWH = 4;
    qreal selectItemWH = 8;
    qreal itemMargin = 20; // between the centres of neighbouring dots
    QList<QWidget*> pageItems;
    int pageCount = 0;
    int currentPage = 0;
    QColor selecteItemColor = Qt::white;
    QColor normalItemColor;
    QWidget* itemsBg() const { return m_itemsBg; }

    void reloadItems();
    void updateItems();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_itemsBg;
};
