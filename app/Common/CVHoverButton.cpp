// See CVHoverButton.h.
#include "CVHoverButton.h"

#include "UiHelpers.h"

CVHoverButton::CVHoverButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    restyle();
}

void CVHoverButton::setNormalTitle(const Title& title)
{
    m_normal = title;
    restyle();
}

void CVHoverButton::setHoverTitle(const Title& title)
{
    m_hover = title;
    restyle();
}

void CVHoverButton::setNormalBackground(const QColor& color)
{
    m_normalBackground = color;
    restyle();
}

void CVHoverButton::setHoverBackground(const QColor& color)
{
    m_hoverBackground = color;
    restyle();
}

void CVHoverButton::setCornerRadius(int radius)
{
    m_radius = radius;
    restyle();
}

void CVHoverButton::setBorder(int width, const QColor& color)
{
    m_borderWidth = width;
    m_borderColor = color;
    restyle();
}

// The flag is changed before restyle(), which reads it to choose the title and background;
// leaveEvent() keeps the same order.
void CVHoverButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    restyle();
    QPushButton::enterEvent(event);
}

void CVHoverButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    restyle();
    QPushButton::leaveEvent(event);
}

// Works out the text, font and style sheet afresh from the stored fields and m_hovered. The
// setters only store a value and then call this.
void CVHoverButton::restyle()
{
    // A hover title without text falls back to the whole normal title, font and colour included.
    // The background has no such fallback: m_hoverBackground is used whenever the pointer is over
    // the button.
    const Title& title = m_hovered && !m_hover.text.isEmpty() ? m_hover : m_normal;
    setText(title.text);
    QFont font = title.font;
    font.setUnderline(title.underline);
    setFont(font);
    // The arguments fill the markers in order: a radius of 6 and a border of 1 give
    // "border-radius: 6px; border: 1px solid", followed by the border colour.
    setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border-radius: %3px; border: %4px solid %5; }")
            .arg(Ui::cssColor(m_hovered ? m_hoverBackground : m_normalBackground), Ui::cssColor(title.color))
            .arg(m_radius)
            .arg(m_borderWidth)
            .arg(Ui::cssColor(m_borderColor)));
}
