// Draws a widget and everything inside it scaled about its centre, without moving or resizing any
// of it (clicks still land on the unscaled widget). Animate its "scale" property for a press or a
// zoom; at scale 1 the widget is drawn as it is. Set it with setGraphicsEffect.
#pragma once

#include <QGraphicsEffect>

class ScaleEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    explicit ScaleEffect(QObject* parent = nullptr);
    qreal scale() const { return m_scale; }
    void setScale(qreal scale);

protected:
    void draw(QPainter* painter) override;

private:
    qreal m_scale = 1;
};
