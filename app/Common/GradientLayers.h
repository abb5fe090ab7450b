// Gradient backdrops of views. Each gradient is a child widget that paints it and lets the mouse
// through: a linear one put at the bottom of a view (replacing the one there) or on top of it, and
// a radial one. Points are in the unit square of the gradient's rectangle with y growing upwards
// (0.5, 1 is the top centre), as the screens give them.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <optional>

class LinearGradientLayer : public QWidget {
    Q_OBJECT
public:
    explicit LinearGradientLayer(QWidget* parent);

    QList<QColor> colors;
    std::optional<QList<qreal>> locations;
    QPointF startPoint{0.5, 0.0};
    QPointF endPoint{0.5, 1.0};

protected:
    void paintEvent(QPaintEvent* event) override;
};

class RadialGradientLayer : public QWidget {
    Q_OBJECT
public:
    explicit RadialGradientLayer(QWidget* parent = nullptr);
    RadialGradientLayer(QList<QColor> colors, std::optional<QList<qreal>> locations, QPointF center, qreal radius,
                        QWidget* parent = nullptr);

    std::optional<QPointF> center; // in the widget's own coordinates
    std::optional<qreal> radius;
    std::optional<QList<QColor>> colors;
    std::optional<QList<qreal>> locations; // [0, 1] when absent

protected:
    void paintEvent(QPaintEvent* event) override;
};

namespace Ui {

// The size a new gradient gets: the view's size when `useBounds`, else `size`.
struct GradientSize {
    QSizeF size;
    bool useBounds = true;
};

// Removes the first (lowest) linear gradient of the view, if any.
void removeGradientLayers(QWidget* view);
// Replaces the bottom gradient: vertical, from (0.5, startY) to (0.5, endY).
LinearGradientLayer* insertGradientLayer(QWidget* view, const QList<QColor>& colors,
                                         const std::optional<QList<qreal>>& locations, GradientSize size, qreal startY,
                                         qreal endY);
// Replaces the bottom gradient with a two-colour one between the given points.
LinearGradientLayer* addGradient(QWidget* view, const QColor& from, const QColor& to, GradientSize size, QPointF start,
                                 QPointF end);
LinearGradientLayer* addVerticalGradient(QWidget* view, const QColor& from, const QColor& to, GradientSize size);
LinearGradientLayer* addHorizontalGradient(QWidget* view, const QColor& from, const QColor& to, GradientSize size);
// Adds a vertical two-colour gradient on top of the view's children, at `origin` (0, 0 when absent).
LinearGradientLayer* appendGradientLayer(QWidget* view, const QColor& from, const QColor& to, GradientSize size,
                                         std::optional<QPointF> origin = std::nullopt);
// The view's linear gradients, lowest first.
QList<LinearGradientLayer*> gradientLayers(QWidget* view);

} // namespace Ui
