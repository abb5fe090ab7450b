// See SlideInPanel.h.
#include "SlideInPanel.h"

#include "Common/Animations.h"
#include "Common/AppImages.h"
#include "Common/CVHoverButton.h"
#include "Common/ImageBlur.h"
#include "Common/KeyboardAccess.h"
#include "Common/LeftClick.h"
#include "Common/OverlayPlacement.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

SlideInPanel::SlideInPanel(QWidget* parent) : QWidget(parent)
{
    // Over the whole host (its parent) for as long as it shows, whatever the host's size.
    OverlayPlacement::keep(this, &OverlayPlacement::fill);
    Ui::onLeftClick(
        this, [this]() { dismiss(); },
        [this](const QPoint& position) { return !m_box || emptyBoxCloses || !m_box->geometry().contains(position); },
        Ui::Keys::skip); // the keyboard closes it with Escape
    // It takes the keyboard as it takes the pointer; Escape dismisses it.
    Keyboard::markCover(this);
    Keyboard::closeOnEscape(this, [this]() { dismiss(); });
}

QWidget* SlideInPanel::addContentBox(int width)
{
    m_box = new QWidget(this);
    m_box->setFixedWidth(width);
    // Made first, so they lie under whatever the box holds: the backdrop, and the grey over it.
    m_backdropView = new QLabel(m_box);
    auto* tint = new QWidget(m_box);
    ViewStyle::setBox(tint, QColor(68, 73, 75, 204));
    tint->setObjectName(QStringLiteral("slideInTint"));
    m_box->setGeometry(restingBox());
    return m_box;
}

KVHoverButton* SlideInPanel::addCloseButton(QWidget* parent)
{
    m_closeBtn = new KVHoverButton(parent);
    m_closeBtn->setFixedSize(CloseSide, CloseSide);
    m_closeBtn->setIconSize(QSize(CloseSide, CloseSide));
    m_closeBtn->normalImage = Ui::icon(QStringLiteral("icon_common_alert_close"));
    m_closeBtn->hoverImage = Ui::icon(QStringLiteral("icon_common_alert_close_hover"));
    m_closeBtn->setIcon(*m_closeBtn->normalImage);
    QObject::connect(m_closeBtn, &QPushButton::clicked, this, &SlideInPanel::dismiss);
    return m_closeBtn;
}

bool SlideInPanel::slideIn(QWidget* host)
{
    if (m_showing) {
        return false;
    }
    m_showing = true;
    if (parentWidget() != host) {
        setParent(host);
    }
    takeBackdrop(); // of the host as it shows before the panel covers it
    show();
    raise();
    if (m_box) {
        m_slide = Animations::move(m_box, hiddenBox(), restingBox(), SlideMs);
    }
    return true;
}

void SlideInPanel::dismiss()
{
    m_showing = false;
    QPointer<SlideInPanel> self(this);
    const auto gone = [self]() {
        if (self && !self->m_showing) {
            self->hide();
        }
    };
    if (!m_box) {
        QTimer::singleShot(Animations::duration(SlideMs), this, gone);
        return;
    }
    m_slide = Animations::move(m_box, m_box->geometry(), hiddenBox(), SlideMs, gone);
}

QRect SlideInPanel::restingBox() const
{
    const int width = m_box ? m_box->width() : 0;
    return {this->width() - width, 0, width, height()};
}

QRect SlideInPanel::hiddenBox() const
{
    return restingBox().translated(m_box ? m_box->width() : 0, 0);
}

namespace {

// The image with `pad` pixels more on every side, each repeating the image's own edge: a blur of
// it then keeps its edges as dense as its middle, where a blur of the image alone fades them out.
QImage withRepeatedEdges(const QImage& image, int pad)
{
    const int w = image.width();
    const int h = image.height();
    QImage padded(w + 2 * pad, h + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    padded.fill(Qt::transparent);
    QPainter painter(&padded);
    painter.drawImage(QRect(pad, pad, w, h), image);
    painter.drawImage(QRect(0, pad, pad, h), image, QRect(0, 0, 1, h));
    painter.drawImage(QRect(pad + w, pad, pad, h), image, QRect(w - 1, 0, 1, h));
    painter.drawImage(QRect(0, 0, w + 2 * pad, pad), padded, QRect(0, pad, w + 2 * pad, 1));
    painter.drawImage(QRect(0, pad + h, w + 2 * pad, pad), padded, QRect(0, pad + h - 1, w + 2 * pad, 1));
    return padded;
}

} // namespace

QPixmap SlideInPanel::grabUnder(const QRect& under) const
{
    QWidget* host = parentWidget();
    const qreal ratio = host->devicePixelRatioF();
    QPixmap picture((QSizeF(under.size()) * ratio).toSize());
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // The host's own ground, then every view of it in that part but the panel itself.
    host->render(&painter, QPoint(), QRegion(under), QWidget::DrawWindowBackground);
    for (QObject* child : host->children()) {
        auto* view = qobject_cast<QWidget*>(child);
        if (!view || view == this || view->isWindow() || view->isHidden()) {
            continue;
        }
        const QRect part = view->geometry() & under;
        if (!part.isEmpty()) {
            view->render(&painter, part.topLeft() - under.topLeft(), QRegion(part.translated(-view->pos())),
                         QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
    }
    return picture;
}

void SlideInPanel::takeBackdrop()
{
    if (!m_box || !parentWidget()) {
        return;
    }
    // What lies under the box where it rests, blurred: the host as it shows now, without the panel.
    const QSize hostSize = parentWidget()->size();
    m_backdropHostSize = hostSize;
    const QPixmap grabbed = grabUnder(QRect(hostSize.width() - m_box->width(), 0, m_box->width(), hostSize.height()));
    QImage source = grabbed.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull()) {
        m_backdrop = QPixmap();
        m_backdropView->setPixmap(m_backdrop);
        return;
    }
    source.setDevicePixelRatio(1);
    const int pad = static_cast<int>(2 * BlurRadius * grabbed.devicePixelRatio());
    QImage blurred = Ui::blurredImage(withRepeatedEdges(source, pad), BlurRadius * grabbed.devicePixelRatio())
                         .copy(pad, pad, source.width(), source.height());
    blurred.setDevicePixelRatio(grabbed.devicePixelRatio());
    m_backdrop = QPixmap::fromImage(blurred);
    m_backdropView->setPixmap(m_backdrop);
}

void SlideInPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_box) {
        return;
    }
    m_box->setFixedHeight(height());
    // A slide under way ends at the new edge; a box at rest moves there now.
    const QRect target = m_showing ? restingBox() : hiddenBox();
    if (m_slide && m_slide->state() == QAbstractAnimation::Running) {
        m_slide->setEndValue(target);
    } else if (m_showing) {
        m_box->setGeometry(target);
    }
    m_backdropView->setGeometry(m_box->rect());
    if (auto* tint = m_box->findChild<QWidget*>(QStringLiteral("slideInTint"), Qt::FindDirectChildrenOnly)) {
        tint->setGeometry(m_box->rect());
    }
    // The backdrop shows the host as it is laid out at its new size: taken again once the host's
    // views have settled, once for a run of size changes.
    if (m_showing && !m_backdropPending && parentWidget() && parentWidget()->size() != m_backdropHostSize) {
        m_backdropPending = true;
        QTimer::singleShot(0, this, [this]() {
            m_backdropPending = false;
            if (m_showing && parentWidget() && parentWidget()->size() != m_backdropHostSize) {
                takeBackdrop();
            }
        });
    }
}
