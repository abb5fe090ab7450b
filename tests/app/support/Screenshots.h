// Keeps pictures of screens as test artefacts: each in $CORVANE_SCREENSHOTS, or in "screenshots"
// under the test's working folder. Header only (widgets).
#pragma once

#include <QDir>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QWidget>
#include <cmath>

// A picture as it is (one taken from the screen), kept under the name.
inline bool saveScreenshot(const QImage& image, const QString& name)
{
    QString folder = QProcessEnvironment::systemEnvironment().value(QStringLiteral("CORVANE_SCREENSHOTS"));
    if (folder.isEmpty()) {
        folder = QDir::currentPath() + QStringLiteral("/screenshots");
    }
    QDir().mkpath(folder);
    return image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The widget's own picture, kept under the name.
inline bool saveScreenshot(QWidget* widget, const QString& name)
{
    return saveScreenshot(widget->grab().toImage(), name);
}

// Why a picture of a screen looks blank (one colour covers all but a sliver of it, or it has hardly
// any colours at all), or empty when it shows something.
inline QString screenshotBlankness(const QImage& image)
{
    if (image.isNull() || image.width() < 50 || image.height() < 50) {
        return QStringLiteral("no image");
    }
    QHash<QRgb, int> counts;
    int samples = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            ++counts[image.pixel(x, y)];
            ++samples;
        }
    }
    int most = 0;
    for (int count : counts) {
        most = qMax(most, count);
    }
    if (counts.size() < 12 || most > samples * 995 / 1000) {
        return QStringLiteral("blank: %1 colours, the commonest covers %2%")
            .arg(counts.size())
            .arg(most * 100 / samples);
    }
    return {};
}

// Why a picture of a window with rounded corners of the given radius is not clear outside them
// (the first pixel there that is not fully transparent), or empty when all four corners are clear.
// Pixels the outline's smoothing may touch are left out.
inline QString cornerProblem(const QImage& image, int radius)
{
    const int w = image.width();
    const int h = image.height();
    for (int y = 0; y < radius; ++y) {
        for (int x = 0; x < radius; ++x) {
            const double dx = radius - (x + 0.5);
            const double dy = radius - (y + 0.5);
            if (std::hypot(dx, dy) <= radius + 0.75) {
                continue;
            }
            for (const QPoint& corner :
                 {QPoint(x, y), QPoint(w - 1 - x, y), QPoint(x, h - 1 - y), QPoint(w - 1 - x, h - 1 - y)}) {
                const QColor color = image.pixelColor(corner);
                if (color.alpha() != 0) {
                    return QStringLiteral("pixel (%1,%2) outside the radius-%3 corner is %4")
                        .arg(corner.x())
                        .arg(corner.y())
                        .arg(radius)
                        .arg(color.name(QColor::HexArgb));
                }
            }
        }
    }
    return {};
}
