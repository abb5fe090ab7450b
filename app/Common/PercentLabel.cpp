// See PercentLabel.h.
#include "PercentLabel.h"

// Shows a percentage as rich text in two font sizes. showPercent replaces the styled text and the
// plain copy together, then fits the label to the result.
PercentLabel::PercentLabel(const QColor& color, int numberPointSize, int signPointSize, QWidget* parent)
    : CustomLabel(parent), m_color(color), m_numberPointSize(numberPointSize), m_signPointSize(signPointSize)
{
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::RichText);
}

void PercentLabel::showPercent(int percent)
{
    m_plainText = QStringLiteral("%1%").arg(percent);
    // The colour fills both places marked 1, and the bare percent sign stays because no digit
    // follows it.
    setText(QStringLiteral("<span style='color:%1;font-size:%2px;font-weight:bold'>%3</span>"
                           "<span style='color:%1;font-size:%4px;font-weight:bold'>%</span>")
                .arg(m_color.name(QColor::HexRgb))
                .arg(m_numberPointSize)
                .arg(percent)
                .arg(m_signPointSize));
    adjustSize();
}
