// The game grid's two small animations: the start ripple over a tile (three rings a second apart,
// each growing to twice the icon and fading out over 3 s, driven only while the ripple is on
// screen) and the add-game tile's quarter turn of its plus under the pointer.
#include "AppTestEnv.h"
#include "AppTestMain.h"
#include "Common/Animations.h"
#include "Common/GradientLayers.h"
#include "Common/ImageViews.h"
#include "Main/GameAcc/Views/KVAccAnimationView.h"
#include "Main/GameAcc/Views/KVAddGameItemCell.h"

#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

namespace {

using Ring = KVAccAnimationView::Ring;

bool sameRings(const QList<Ring>& rings, const QList<Ring>& expected)
{
    if (rings.size() != expected.size()) {
        return false;
    }
    for (qsizetype i = 0; i < rings.size(); ++i) {
        if (std::abs(rings[i].scale - expected[i].scale) > 1e-9 ||
            std::abs(rings[i].opacity - expected[i].opacity) > 1e-9) {
            qWarning() << "ring" << i << rings[i].scale << rings[i].opacity << "expected" << expected[i].scale
                       << expected[i].opacity;
            return false;
        }
    }
    return true;
}

// A ring `sinceStart` ms into its life.
Ring ringAt(int sinceStart)
{
    const double phase = sinceStart / 3000.0;
    return {1.0 + phase, 0.5 * (1.0 - phase)};
}

// The view as drawn on a transparent ground.
QImage drawn(QWidget& view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void sendEnter(QWidget& widget)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&widget, &enter);
}

void sendLeave(QWidget& widget)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &leave);
}

} // namespace

class TestGameTileAnimations : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Animations::setScale(1); }

    void rippleRings()
    {
        KVAccAnimationView view;
        view.resize(100, 100);
        QVariantAnimation* ripple = view.ripple();
        QVERIFY(ripple);
        QCOMPARE(ripple->state(), QAbstractAnimation::Stopped); // not on screen: nothing runs
        QCOMPARE(ripple->duration(), 3000);
        QCOMPARE(ripple->loopCount(), -1); // without end
        QVERIFY(sameRings(view.rings(), {Ring{}, Ring{}, Ring{}}));

        view.show();
        QCOMPARE(ripple->state(), QAbstractAnimation::Running);
        QVERIFY(waitUntil([&view]() { return view.rings().first().opacity > 0; }));

        // Held at chosen times: 1.5 s in, the first ring is halfway, the second 0.5 s into its
        // life, the third not started.
        ripple->pause();
        ripple->setCurrentTime(1500);
        QVERIFY(sameRings(view.rings(), {ringAt(1500), ringAt(500), Ring{}}));
        // In the second round all three run, a second apart.
        ripple->setCurrentTime(3000 + 2500);
        QVERIFY(sameRings(view.rings(), {ringAt(2500), ringAt(1500), ringAt(500)}));
        ripple->setCurrentTime(3000 + 2999); // the first ring nearly at twice the size, nearly gone
        QVERIFY(view.rings().first().scale > 1.99 && view.rings().first().opacity < 0.001);

        // Drawn: 1.5 s in, the first ring (radius 37.5) covers 31 points right of the centre, no
        // ring reaches 45.
        ripple->setCurrentTime(1500);
        const QImage image = drawn(view);
        const QColor inside = image.pixelColor(50 + 31, 50);
        QVERIFY(inside.alpha() > 0);
        QVERIFY(inside.green() > inside.red());
        QCOMPARE(image.pixelColor(50 + 45, 50).alpha(), 0);

        // Off screen it stops; shown again it stands where it would have run to since the view was
        // made.
        view.hide();
        QCOMPARE(ripple->state(), QAbstractAnimation::Paused);
        view.show();
        QCOMPARE(ripple->state(), QAbstractAnimation::Running);
        QVERIFY(ripple->currentTime() >= 3000 || ripple->currentTime() < 1500);

        bool clicked = false;
        view.accClickCallback = [&clicked]() { clicked = true; };
        QTest::mouseClick(view.actionBtn(), Qt::LeftButton);
        QVERIFY(clicked);
        QCOMPARE(view.actionBtn()->size(), QSize(KVAccAnimationView::wh, KVAccAnimationView::wh));
        QCOMPARE(view.actionBtn()->geometry().center(), view.rect().center());
    }

    void rippleAtLengthZero()
    {
        Animations::setScale(0);
        KVAccAnimationView view;
        view.resize(100, 100);
        view.show();
        QVERIFY(!view.ripple());
        QVERIFY(sameRings(view.rings(), {Ring{}, Ring{}, Ring{}}));
    }

    void addGameSpin()
    {
        KVAddGameItemCell cell;
        cell.show();
        AnimationImageView* icon = cell.addIcon();
        QVERIFY(Ui::gradientLayers(&cell).isEmpty());

        sendEnter(cell);
        auto* spin = icon->findChild<QPropertyAnimation*>();
        QVERIFY(spin);
        QCOMPARE(spin->propertyName(), QByteArray("rotation"));
        QCOMPARE(spin->duration(), KVAddGameItemCell::SpinMs);
        QCOMPARE(spin->duration(), 200);
        QCOMPARE(spin->startValue().toDouble(), 0.0);
        QCOMPARE(spin->endValue().toDouble(), 90.0);
        QCOMPARE(Ui::gradientLayers(&cell).size(), 1);
        QVERIFY(waitUntil([icon]() { return !icon->findChild<QPropertyAnimation*>(); }));
        QCOMPARE(icon->angle(), 0.0); // the turn is only shown

        sendLeave(cell);
        spin = icon->findChild<QPropertyAnimation*>();
        QVERIFY(spin);
        QCOMPARE(spin->startValue().toDouble(), 90.0);
        QCOMPARE(spin->endValue().toDouble(), 0.0);
        QVERIFY(Ui::gradientLayers(&cell).isEmpty());
        QVERIFY(waitUntil([icon]() { return !icon->findChild<QPropertyAnimation*>(); }));
        QCOMPARE(icon->angle(), 0.0);

        // At length 0 nothing runs and the plus stands as before.
        Animations::setScale(0);
        sendEnter(cell);
        QVERIFY(!icon->findChild<QPropertyAnimation*>());
        QCOMPARE(icon->angle(), 0.0);
        QCOMPARE(Ui::gradientLayers(&cell).size(), 1);
    }
};

CORVANE_TEST_MAIN(TestGameTileAnimations)
#include "TestGameTileAnimations.moc"
