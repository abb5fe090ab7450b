// A Gaussian-blurred copy of a picture (the blurred backdrops behind the game pictures), of the same
// size; a null image when there is nothing to blur.
#pragma once

#include <QImage>
#include <optional>

namespace Ui {

// Without a radius the blur's default (10 points).
QImage blurredImage(const QImage& image, std::optional<qreal> radius = std::nullopt);

} // namespace Ui
