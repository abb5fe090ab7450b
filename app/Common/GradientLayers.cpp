// See GradientLayers.h.
#include "GradientLayers.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace {

// Paints colour gradients as child widgets behind or over a view's content. The Ui functions build
// a LinearGradientLayer through makeLayer, which sizes and shows it, then set its points and its
// place in the stacking order. Painting happens later: the paint events read the layer's public
// fields and turn them into Qt stops through setStops. Functions that replace a gradient delete
// the lowest layer first and then lower the new one, so the stacking order itself records which
// layer is the bottom one.
void setStops(QGradient& gradient, const QList<QColor>& colors, const std::optional<QList<qreal>>& locations)
{
    for (qsizetype i = 0; i < colors.size(); ++i) {
        // Without a given location the colours are spaced evenly: three colours land at 0, 0.5 and
        // 1. A single colour sits at 0, which also avoids dividing by zero.
        qreal at = colors.size() == 1 ? 0.0 : static_cast<qreal>(i) / static_cast<qreal>(colors.size() - 1);
        if (locations && i < locations->size()) {
            // Bounded because QGradient ignores stops outside 0 to 1. When the list is shorter
            // than the colours, the remaining ones keep their even spacing.
            at = qBound<qreal>(0.0, locations->at(i), 1.0);
        }
        gradient.setColorAt(at, colors.at(i));
    }
}

LinearGradientLayer* makeLayer(QWidget* view, const QList<QColor>& colors, Ui::GradientSize size, QPointF origin)
{
    auto* layer = new LinearGradientLayer(view);
    layer->colors = colors;
    // The view's size is read once, here, so with useBounds the view should already have its final
    // size.
    const QSizeF chosen = size.useBounds ? QSizeF(view->size()) : size.size;
    layer->setGeometry(QRectF(origin, chosen).toRect());
    // A child added to a view that is already visible stays hidden until it is shown explicitly.
    layer->show();
    return layer;
}

} // namespace

LinearGradientLayer::LinearGradientLayer(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LinearGradientLayer::paintEvent(QPaintEvent*)
{
    // Flips y, since widget coordinates grow downwards: in a 200 by 100 layer the point (0.5, 1)
    // becomes (100, 0), the top centre.
    const auto toWidget = [this](QPointF unit) { return QPointF(unit.x() * width(), (1.0 - unit.y()) * height()); };
    QLinearGradient gradient(toWidget(startPoint), toWidget(endPoint));
    setStops(gradient, colors, locations);
    QPainter painter(this);
    painter.fillRect(rect(), gradient);
}

RadialGradientLayer::RadialGradientLayer(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

RadialGradientLayer::RadialGradientLayer(QList<QColor> givenColors, std::optional<QList<qreal>> givenLocations,
                                         QPointF givenCenter, qreal givenRadius, QWidget* parent)
    : RadialGradientLayer(parent)
{
    colors = std::move(givenColors);
    locations = std::move(givenLocations);
    center = givenCenter;
    radius = givenRadius;
}

void RadialGradientLayer::paintEvent(QPaintEvent*)
{
    if (!colors || colors->isEmpty() || !center || !radius || *radius <= 0) {
        return; // nothing to draw without its values
    }
    QRadialGradient gradient(*center, *radius);
    setStops(gradient, *colors, locations ? locations : std::optional<QList<qreal>>(QList<qreal>{0.0, 1.0}));
    gradient.setSpread(QGradient::PadSpread);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inside the start circle the start colour; outside the end circle nothing.
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    // Only the circle is filled; filling the whole rectangle would spread the last colour into the
    // corners, as the gradient is padded.
    painter.drawEllipse(*center, *radius, *radius);
}

namespace Ui {

QList<LinearGradientLayer*> gradientLayers(QWidget* view)
{
    QList<LinearGradientLayer*> found;
    // Only direct children are searched. Qt keeps child widgets in stacking order, so the result
    // runs from lowest to highest.
    for (QObject* child : view->children()) {
        if (auto* layer = qobject_cast<LinearGradientLayer*>(child)) {
            found.append(layer);
        }
    }
    return found;
}

void removeGradientLayers(QWidget* view)
{
    const QList<LinearGradientLayer*> layers = gradientLayers(view);
    if (!layers.isEmpty()) {
        // Deleted at once, which also takes it out of the view's children; a pointer kept from an
        // earlier call is dangling afterwards.
        delete layers.first();
    }
}

LinearGradientLayer* insertGradientLayer(QWidget* view, const QList<QColor>& colors,
                                         const std::optional<QList<qreal>>& locations, GradientSize size, qreal startY,
                                         qreal endY)
{
    // Must come before makeLayer: in a view without a gradient, the new layer would otherwise be
    // the first one found and be deleted.
    removeGradientLayers(view);
    LinearGradientLayer* layer = makeLayer(view, colors, size, QPointF(0, 0));
    layer->locations = locations;
    layer->startPoint = QPointF(0.5, startY);
    layer->endPoint = QPointF(0.5, endY);
    layer->lower();
    return layer;
}

LinearGradientLayer* addGradient(QWidget* view, const QColor& from, const QColor& to, GradientSize size, QPointF start,
                                 QPointF end)
{
    removeGradientLayers(view);
    LinearGradientLayer* layer = makeLayer(view, {from, to}, size, QPointF(0, 0));
    layer->startPoint = start;
    layer->endPoint = end;
    layer->lower();
    return layer;
}

LinearGradientLayer* addVerticalGradient(QWidget* view, const QColor& from, const QColor& to, GradientSize size)
{
    // Starts at y = 1, so `from` is at the top and `to` at the bottom.
    return addGradient(view, from, to, size, QPointF(0.5, 1), QPointF(0.5, 0));
}

LinearGradientLayer* addHorizontalGradient(QWidget* view, const QColor& from, const QColor& to, GradientSize size)
{
    // Starts at x = 1, so `from` is at the right edge and `to` at the left.
    return addGradient(view, from, to, size, QPointF(1, 0.5), QPointF(0, 0.5));
}

LinearGradientLayer* appendGradientLayer(QWidget* view, const QColor& from, const QColor& to, GradientSize size,
                                         std::optional<QPointF> origin)
{
    LinearGradientLayer* layer = makeLayer(view, {from, to}, size, origin.value_or(QPointF(0, 0)));
    layer->startPoint = QPointF(0.5, 1);
    layer->endPoint = QPointF(0.5, 0);
    // Nothing is removed here, so repeated calls stack up. In a view with no lower gradient, this
    // layer is the one the next replacing call deletes.
    layer->raise();
    return layer;
}

} // namespace Ui
