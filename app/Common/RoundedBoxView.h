// A plain view filled with one colour inside rounded corners, with a border of any width along them,
// half a point too (drawn smooth: a style sheet rounds a border to whole pixels).
#pragma once

#include <QColor>
#include <QWidget>

class RoundedBoxView : public QWidget {
    Q_OBJECT
public:
    RoundedBoxView(const QColor& fill, qreal radius, qreal borderWidth, const QColor& border,
                   QWidget* parent = nullptr);

    qreal borderWidth() const { return m_borderWidth; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    qreal m_radius;
    qreal m_borderWidth;
    QColor m_border;
};
