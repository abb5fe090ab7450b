// See KVAccAnimationView.h.
#include "KVAccAnimationView.h"

#include "Common/Animations.h"
#include "Common/AppImages.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>

// Draws rings that grow and fade round a centred icon, and passes clicks on a see-through button
// over the icon to accClickCallback. One looping animation is the clock: each value change asks
// for a repaint, and paintEvent takes the rings from rings(), which works them out from the
// current loop time without stored state. Showing the view starts or resumes the clock and hiding
// pauses it, while m_age runs on from construction so that showEvent can catch up. With a duration
// of 0 m_ripple stays null, which its users must check.
KVAccAnimationView::KVAccAnimationView(QWidget* parent) : QWidget(parent)
{
    m_age.start();
    m_accCenterImage = new QLabel(this);
    m_accCenterImage->setObjectName(QStringLiteral("kv_acc_animation_center_icon"));
    m_accCenterImage->setPixmap(Ui::pixmap(QStringLiteral("kv_acc_animation_center_icon"), QSize(wh, wh)));
    m_actionBtn = new QPushButton(this);
    m_actionBtn->setFlat(true);
    m_actionBtn->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
    m_actionBtn->setCursor(Qt::PointingHandCursor);
    connect(m_actionBtn, &QPushButton::clicked, this, &KVAccAnimationView::accAction);
    // One ring's life, repeated; the rings are the same life shifted by a second each. Only a view
    // on screen drives it (see showEvent), so the tiles of a long grid cost nothing.
    if (const int length = Animations::duration(RippleMs); length > 0) {
        m_ripple = new QVariantAnimation(this);
        m_ripple->setStartValue(0.0);
        m_ripple->setEndValue(1.0);
        m_ripple->setDuration(length);
        m_ripple->setLoopCount(-1);
        // The animated value itself is not read; the signal only triggers the repaint.
        connect(m_ripple, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
}

void KVAccAnimationView::accAction()
{
    if (accClickCallback) {
        accClickCallback();
    }
}

QList<KVAccAnimationView::Ring> KVAccAnimationView::rings() const
{
    // Rings begin with opacity 0, so those left untouched below are skipped when painting.
    QList<Ring> rings(RingCount);
    if (!m_ripple || m_ripple->state() == QAbstractAnimation::Stopped) {
        return rings;
    }
    const int life = m_ripple->duration();
    const int delay = Animations::duration(RingDelayMs);
    const int loopTime = m_ripple->currentLoopTime();
    for (int i = 0; i < RingCount; ++i) {
        const int sinceStart = loopTime - i * delay;
        // In the first loop a negative time means the ring's turn has not come. In later loops it
        // means the ring's life began in the loop before, so it is still drawn.
        if (sinceStart < 0 && m_ripple->currentLoop() == 0) {
            continue; // not started yet
        }
        // C++ keeps the sign in %, hence the added life. With life 3000 and delay 1000, 500 ms
        // into a later loop ring 1 has -500, which wraps to 2500: phase 0.83, scale 1.83, opacity
        // 0.08.
        const double phase = static_cast<double>((sinceStart % life + life) % life) / life;
        rings[i] = {1.0 + phase, 0.5 * (1.0 - phase)};
    }
    return rings;
}

void KVAccAnimationView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    for (const Ring& ring : rings()) {
        if (ring.opacity <= 0) {
            continue;
        }
        // At scale 2 the ring is 100 across, so a smaller view cuts it off.
        const double radius = wh * ring.scale / 2.0;
        painter.setOpacity(ring.opacity);
        painter.setPen(QColor(52, 209, 120, qRound(255 * 0.15)));
        painter.setBrush(QColor(52, 209, 120, qRound(255 * 0.3)));
        painter.drawEllipse(centre, radius, radius);
    }
}

void KVAccAnimationView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_ripple) {
        return;
    }
    // The rings stand where they would if they had run since the view was made.
    if (m_ripple->state() == QAbstractAnimation::Stopped) {
        // Starting a stopped animation resets its time to 0, so this must come before the jump
        // below.
        m_ripple->start();
    }
    const int life = m_ripple->duration();
    const qint64 age = m_age.elapsed();
    // During the first life the true age keeps the staggered start. After that the time is put in
    // loop 1, where all rings show, and the number stays small: age 10000 with life 3000 gives
    // 4000, which is 1000 into loop 1.
    m_ripple->setCurrentTime(static_cast<int>(age < life ? age : life + age % life));
    if (m_ripple->state() == QAbstractAnimation::Paused) {
        m_ripple->resume();
    }
}

void KVAccAnimationView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_accCenterImage->setGeometry((width() - wh) / 2, (height() - wh) / 2, wh, wh);
    m_actionBtn->setGeometry(m_accCenterImage->geometry());
}

void KVAccAnimationView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_ripple && m_ripple->state() == QAbstractAnimation::Running) {
        m_ripple->pause();
    }
}
