// See ElidedLabel.h.
#include "ElidedLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <cmath>

ElidedLabel::ElidedLabel(QWidget* parent) : ElidedLabel(QString(), parent)
{
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    elide();
    updateGeometry(); // the hint follows the whole text even when what is shown stays the same
}

QSize ElidedLabel::boxFor(qreal textWidth) const
{
    const QFontMetricsF metrics(font());
    const QMargins margins = contentsMargins();
    // Rounded up: a layout that gives the label its hint gives it room for the whole text.
    const int width = static_cast<int>(std::ceil(textWidth)) + margins.left() + margins.right() + 2 * margin();
    const int height = static_cast<int>(std::ceil(metrics.height())) + margins.top() + margins.bottom() + 2 * margin();
    return {width, height};
}

QSize ElidedLabel::sizeHint() const
{
    return boxFor(QFontMetricsF(font()).horizontalAdvance(m_fullText));
}

QSize ElidedLabel::minimumSizeHint() const
{
    return boxFor(m_fullText.isEmpty() ? 0 : QFontMetricsF(font()).horizontalAdvance(QStringLiteral("…")));
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ContentsRectChange:
        elide();
        updateGeometry();
        break;
    default:
        break;
    }
}

void ElidedLabel::elide()
{
    const qreal room = contentsRect().width() - 2 * margin();
    const QFontMetricsF metrics(font());
    const QString shown = metrics.horizontalAdvance(m_fullText) <= room
                              ? m_fullText
                              : metrics.elidedText(m_fullText, Qt::ElideRight, std::max<qreal>(0, room));
    QLabel::setText(shown);
}
