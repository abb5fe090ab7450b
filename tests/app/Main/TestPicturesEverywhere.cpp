// Every picture the app draws, in every window and screen and each of its states (the walk of
// AppWalk.h), keeps its proportions: it is drawn at one scale across and down (filling its box and
// cut, or fitted into it), never stretched to a box of other proportions. Each view is drawn alone
// into a device that notes the pictures drawn on it and the scale each is drawn at, so a view added
// later, or one that draws its picture itself, is checked as well. A picture all of whose rows (or
// columns) are alike, a shade, keeps its look when drawn longer along them and is not held to it.
#include "AppTestMain.h"
#include "AppWalk.h"

#include <QPaintEngine>
#include <QPaintEngineState>

namespace {

// True when every row of `image` is one colour (within 2 of each channel): it looks the same at any
// width.
bool alikeAcross(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const QRgb first = image.pixel(0, y);
        for (int x = 1; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(first)) > 2 || std::abs(qGreen(p) - qGreen(first)) > 2 ||
                std::abs(qBlue(p) - qBlue(first)) > 2 || std::abs(qAlpha(p) - qAlpha(first)) > 2) {
                return false;
            }
        }
    }
    return true;
}

bool alikeDown(const QImage& image)
{
    return alikeAcross(image.transformed(QTransform().rotate(90)));
}

// Notes, for each picture drawn, the scale across and down at which it lands on the device.
class PictureNotes : public QPaintEngine {
public:
    struct Drawn {
        QSizeF source; // the part of the picture drawn, in its pixels
        QSizeF target; // where it lands, in the device's pixels
        bool alikeAcross = false;
        bool alikeDown = false;
    };
    QList<Drawn> drawn;

    PictureNotes() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override
    {
        if (state.state() & QPaintEngine::DirtyTransform) {
            m_transform = state.transform();
        }
        if (state.state() & QPaintEngine::DirtyBrush) {
            m_brush = state.brush();
        }
    }
    void drawPixmap(const QRectF& r, const QPixmap& pixmap, const QRectF& sr) override
    {
        note(r, pixmap.toImage(), sr);
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override
    {
        note(r, image, sr);
    }
    // Tiles, shapes and text are drawn at their own proportions.
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    // A shape filled with a picture (rounded corners) draws it at the brush's scale.
    void drawPath(const QPainterPath&) override
    {
        if (m_brush.style() == Qt::TexturePattern) {
            const QImage image = m_brush.textureImage();
            const QTransform place = m_brush.transform() * m_transform;
            note(QRectF(QPointF(), QSizeF(image.size())), image, QRectF(image.rect()), place);
        }
    }
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawTextItem(const QPointF&, const QTextItem&) override {}

private:
    QTransform m_transform;
    QBrush m_brush;

    void note(const QRectF& r, const QImage& image, const QRectF& sr) { note(r, image, sr, m_transform); }
    void note(const QRectF& r, const QImage& image, const QRectF& sr, const QTransform& transform)
    {
        if (image.isNull() || sr.isEmpty() || r.isEmpty()) {
            return;
        }
        // The device's scale along each of the picture's axes (a turn keeps proportions).
        const qreal across = std::hypot(transform.m11(), transform.m12());
        const qreal down = std::hypot(transform.m21(), transform.m22());
        const QImage part = image.copy(sr.toAlignedRect());
        drawn.append({sr.size(), QSizeF(r.width() * across, r.height() * down), alikeAcross(part), alikeDown(part)});
    }
};

// A device of a window's size that draws nothing and notes the pictures drawn on it.
class PictureDevice : public QPaintDevice {
public:
    explicit PictureDevice(const QSize& size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_notes; }
    PictureNotes& notes() { return m_notes; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    QSize m_size;
    mutable PictureNotes m_notes;
};

// The path of `view` from its window, for a fault's line.
QString pathOf(const QWidget* view)
{
    QStringList names;
    for (const QWidget* w = view; w; w = w->parentWidget()) {
        const QString name = QString::fromLatin1(w->metaObject()->className());
        names.prepend(w->objectName().isEmpty() ? name : name + QLatin1Char('#') + w->objectName());
        if (w->isWindow()) {
            break;
        }
    }
    return names.join(QStringLiteral(" > "));
}

} // namespace

class TestPicturesEverywhere : public AppWalkTest {
    Q_OBJECT
private:
    QStringList m_faults;
    int m_pictures = 0;

    void afterWalkInit() override
    {
        m_faults.clear();
        m_pictures = 0;
        m_server.setState(QStringLiteral("picture_marks"), true); // plain pictures look alike stretched
    }

    void visit(const QString& state, bool) override
    {
        QCoreApplication::processEvents(); // pictures that arrived are set
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) {
                continue;
            }
            QList<QWidget*> views{window};
            views += window->findChildren<QWidget*>();
            for (QWidget* view : views) {
                if (view->isVisible() && !view->size().isEmpty()) {
                    check(state, view);
                }
            }
        }
    }

    // Draws `view` alone (without its children, each of which is drawn on its own) and notes each
    // picture drawn at other scales across and down. One pixel either way is rounding.
    void check(const QString& state, QWidget* view)
    {
        PictureDevice device(view->size());
        view->render(&device, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        for (const PictureNotes::Drawn& d : device.notes().drawn) {
            ++m_pictures;
            const qreal across = d.target.width() / d.source.width();
            const qreal down = d.target.height() / d.source.height();
            const bool widthFits = std::abs(d.source.width() * down - d.target.width()) <= 1.5;
            const bool heightFits = std::abs(d.source.height() * across - d.target.height()) <= 1.5;
            const bool stretched = !widthFits && !heightFits && std::abs(across / down - 1.0) > 0.02;
            const bool harmless = (across > down && d.alikeAcross) || (down > across && d.alikeDown);
            if (stretched && !harmless) {
                m_faults.append(QStringLiteral("%1: %2 draws a %3x%4 picture at %5x%6")
                                    .arg(state, pathOf(view))
                                    .arg(d.source.width())
                                    .arg(d.source.height())
                                    .arg(d.target.width())
                                    .arg(d.target.height()));
            }
        }
    }

private slots:
    void everyWalk_data() { addWalkRows({QSize(1000, 660), QSize(900, 600), QSize(2560, 1440)}); }
    void everyWalk()
    {
        walkRow();
        qInfo() << m_pictures << "pictures drawn";
        if (!showFaults(m_faults)) {
            return;
        }
        // The main window's walk draws pictures (else the check could pass on nothing).
        QFETCH(QString, walk);
        QVERIFY2(walk != QLatin1String("main window") || m_pictures > 0, "no picture was drawn");
        QVERIFY2(m_faults.isEmpty(), faultCount(m_faults, "pictures are stretched").constData());
    }
};

CORVANE_TEST_MAIN(TestPicturesEverywhere)
#include "TestPicturesEverywhere.moc"
