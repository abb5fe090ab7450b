// Clips a widget and everything inside it to a rounded rectangle with smooth (antialiased) corners,
// where a widget mask would cut the corners in whole-pixel steps. Set it with setGraphicsEffect.
#pragma once

#include <QGraphicsEffect>

class RoundedClipEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit RoundedClipEffect(qreal radius, QObject* parent = nullptr);
    qreal radius() const { return m_radius; }

protected:
    void draw(QPainter* painter) override;

private:
    qreal m_radius;
};
