// See KVUploadLogSwitchView.h.
#include "KVUploadLogSwitchView.h"

#include "Common/LeftClick.h"
#include "Common/UiHelpers.h"

#include <QPropertyAnimation>
#include <QVariantAnimation>

// Draws an on/off switch from two plain child widgets, a track and a knob, whose places and
// colours all derive from m_isOpen and the widget's size. A click goes through toggle(), which
// reports the change, and setOpen() changes the state silently; both animate through draw(true).
// Construction and resizing use draw(false), which jumps straight to the end state.
KVUploadLogSwitchView::KVUploadLogSwitchView(QWidget* parent)
    : QWidget(parent), m_mainBakView(new QWidget(this)), m_switchPoint(new QWidget(this))
{
    m_mainBakView->setAttribute(Qt::WA_StyledBackground);
    m_switchPoint->setAttribute(Qt::WA_StyledBackground);
    resize(40, 22);
    draw(false);
    Ui::onLeftClick(this, [this]() { toggle(); });
}

QColor KVUploadLogSwitchView::trackColor(bool open)
{
    return open ? QColor(52, 209, 120) : QColor::fromRgbF(1, 1, 1, 0.13f);
}

int KVUploadLogSwitchView::knobX(bool open) const
{
    // At 40 x 22 the knob is 16 wide, with a margin of 3 on every side: x is 3 when off and 40 - 3
    // - 16 = 21 when on.
    const int knob = height() - 6;
    return open ? width() - 3 - knob : 3;
}

void KVUploadLogSwitchView::setOpen(bool open)
{
    m_isOpen = open;
    draw(true);
}

void KVUploadLogSwitchView::toggle()
{
    // The state changes before the callback runs, so isOpen() already gives the new value there,
    // although the animation has only just started.
    m_isOpen = !m_isOpen;
    draw(true);
    if (switchChangeBlock) {
        switchChangeBlock(m_isOpen);
    }
}

void KVUploadLogSwitchView::resizeEvent(QResizeEvent*)
{
    draw(false);
}

void KVUploadLogSwitchView::paintTrack(const QColor& color)
{
    // Remembered at every animation step, so that the next change can start from the shade on
    // screen.
    m_trackColor = color;
    m_mainBakView->setStyleSheet(
        QStringLiteral("background: %1; border-radius: %2px;").arg(Ui::cssColor(color)).arg(height() / 2));
}

void KVUploadLogSwitchView::draw(bool animated)
{
    const int knob = height() - 6;
    m_mainBakView->setGeometry(0, 0, width(), height());
    m_switchPoint->resize(knob, knob);
    m_switchPoint->setStyleSheet(QStringLiteral("background: white; border-radius: %1px;").arg(knob / 2));
    const QPoint target(knobX(m_isOpen), 3);
    if (m_trackAnimation) {
        m_trackAnimation->stop(); // a new state starts from the colour shown now
    }
    if (!animated) {
        m_switchPoint->move(target);
        paintTrack(trackColor(m_isOpen));
        return;
    }
    // The knob slides and the track changes colour together, each once, keeping its end state.
    auto* slide = new QPropertyAnimation(m_switchPoint, "pos", this);
    // With no start value set, the slide begins at the knob's present position, so a click in
    // mid-slide turns it round without a jump.
    slide->setDuration(AnimationMs);
    slide->setEndValue(target);
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    auto* colour = new QVariantAnimation(this);
    colour->setDuration(AnimationMs);
    colour->setStartValue(m_trackColor.isValid() ? m_trackColor : trackColor(!m_isOpen));
    colour->setEndValue(trackColor(m_isOpen));
    connect(colour, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { paintTrack(value.value<QColor>()); });
    // The guarded pointer clears itself when the finished animation is deleted, so draw() never
    // stops a dead one.
    m_trackAnimation = colour;
    colour->start(QAbstractAnimation::DeleteWhenStopped);
}
