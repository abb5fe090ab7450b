// See HoverStyleButton.h.
#include "HoverStyleButton.h"

#include "AppImages.h"
#include "KeyboardAccess.h"
#include "UiHelpers.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

// Draws flat buttons whose look changes under the pointer. The base class receives entry and exit,
// asks reactsToPointer whether they count, has applyHover switch the look and then tells
// hoverStateCallback. The setters store a value and request a repaint, and paintEvent draws
// background, border, icon and title from what is stored. CVHoverButton and KVHoverButton differ
// in when they react and in how they treat values that were not set.
HoverStyleButton::HoverStyleButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    Keyboard::install(); // the focus ring, and Return as Space
}

void HoverStyleButton::setBackgroundColor(std::optional<QColor> color)
{
    m_background = std::move(color);
    update();
}

void HoverStyleButton::setBorder(int width, std::optional<QColor> color)
{
    m_borderWidth = width;
    m_borderColor = std::move(color);
    update();
}

void HoverStyleButton::setTitleColor(const QColor& color)
{
    m_titleColor = color;
    update();
}

void HoverStyleButton::setCornerRadius(int radius)
{
    m_radius = radius;
    update();
}

void HoverStyleButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    if (Ui::inActiveWindow(this) && reactsToPointer()) {
        // Remembered so that leaveEvent can end this look even if the button no longer reacts by
        // then, for instance because it was disabled under the pointer.
        m_hovered = true;
        applyHover(true);
        if (hoverStateCallback) {
            hoverStateCallback(true);
        }
    }
}

void HoverStyleButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    // Only an entry waits for the active window: a leave always ends the look an entry put on,
    // also after the window went to the background under the pointer.
    if (m_hovered || (Ui::inActiveWindow(this) && reactsToPointer())) {
        m_hovered = false;
        applyHover(false);
        if (hoverStateCallback) {
            hoverStateCallback(false);
        }
    }
}

// Replaces QPushButton's painting entirely, so a look the style would add, such as a pressed
// state, does not appear unless it is drawn here.
void HoverStyleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(alphaValue);
    // The half-pixel inset centres a 1-pixel border on the outermost pixels; on the widget's edge
    // itself, half of the line would be cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, m_radius, m_radius);
    if (m_background) {
        painter.fillPath(path, *m_background);
    }
    if (m_borderWidth > 0 && m_borderColor && m_borderColor->alpha() > 0) {
        painter.setPen(QPen(*m_borderColor, m_borderWidth));
        painter.drawPath(path);
    }
    QRect titleBox = rect();
    if (!icon().isNull()) {
        // Keeps the icon inside the button: a 24 by 24 icon in a button 20 wide and 40 high gets a
        // 20 by 24 box.
        const QSize size = iconSize().boundedTo(this->size());
        QRect place(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        if (!text().isEmpty() && imageRight) {
            const int titleWidth = QFontMetrics(font()).horizontalAdvance(text());
            // Title and icon are centred as one group: at width 100, with a title of 40 and an
            // icon of 20, the title starts at 20 and the icon at 60.
            const int left = (width() - titleWidth - size.width()) / 2;
            titleBox = QRect(left, 0, titleWidth, height());
            place.moveLeft(left + titleWidth);
        } else if (!text().isEmpty()) {
            // Here the icon stands at the left edge while the title is still centred over the
            // whole button, so the icon's width is not taken into account.
            place.moveLeft(4);
        }
        icon().paint(&painter, place);
    }
    if (!text().isEmpty()) {
        painter.setFont(font());
        // A disabled button shows its title at half its usual opacity.
        painter.setPen(isEnabled() ? m_titleColor
                                   : Ui::rgb(m_titleColor.red(), m_titleColor.green(), m_titleColor.blue(),
                                             m_titleColor.alphaF() * 0.5));
        painter.drawText(titleBox, Qt::AlignCenter, text());
    }
}

CVHoverButton::CVHoverButton(QWidget* parent) : HoverStyleButton(parent)
{
    // These values are only stored; they show once applyHover or a setter passes them on.
    normalBackColor = Ui::rgb(15, 186, 129, 0.87);
    hoverBackColor = Ui::rgb(15, 186, 129, 0.6);
    normalBoardColor = QColor(Qt::transparent);
}

bool CVHoverButton::reactsToPointer() const
{
    // With disableHover set, the button reacts even while it is disabled.
    return disableHover || isEnabled();
}

void CVHoverButton::applyHover(bool hovered)
{
    // With both images set, only the icon changes and the background stays as it is; one image
    // alone is ignored and the colours are switched.
    if (normalImage && hoverImage) {
        setIcon(hovered ? *hoverImage : *normalImage);
    } else {
        setBackgroundColor(hovered ? hoverBackColor : normalBackColor);
    }
    const std::optional<QString>& title = hovered ? hoverTitle : normalTitle;
    // An unset title, style or colour leaves the current one in place instead of clearing it.
    if (title) {
        setText(*title);
    }
    const std::optional<Title>& style = hovered ? m_hoverTitleStyle : m_normalTitleStyle;
    if (style) {
        QFont font = style->font;
        font.setUnderline(style->underline);
        setFont(font);
    }
    const std::optional<QColor>& colour = hovered ? hoverTitleColor : normalTitleColor;
    if (colour) {
        setTitleColor(*colour);
    }
    if (hovered) {
        if (hoverBoardColor) {
            HoverStyleButton::setBorder(1, hoverBoardColor);
        }
    } else {
        // Leaving sets the normal border in any case. The default transparent colour, or none at
        // all, makes paintEvent skip the border.
        HoverStyleButton::setBorder(1, normalBoardColor);
    }
}

void CVHoverButton::setNormalTitle(const Title& title)
{
    m_normalTitleStyle = title;
    normalTitle = title.text;
    normalTitleColor = title.color;
    // Under the pointer the hover look stays; the stored values are applied by applyHover on exit.
    if (!isHovered()) {
        setText(title.text);
        QFont font = title.font;
        font.setUnderline(title.underline);
        setFont(font);
        setTitleColor(title.color);
    }
}

void CVHoverButton::setHoverTitle(const Title& title)
{
    m_hoverTitleStyle = title;
    // An empty text takes over the normal title as it is at this moment, so setNormalTitle has to
    // be called first.
    hoverTitle = title.text.isEmpty() ? normalTitle : std::optional<QString>(title.text);
    hoverTitleColor = title.color;
}

void CVHoverButton::setNormalBackground(const QColor& color)
{
    normalBackColor = color;
    if (!isHovered()) {
        setBackgroundColor(color);
    }
}

void CVHoverButton::setHoverBackground(const QColor& color)
{
    // Takes effect at the next entry; a button already under the pointer keeps its present colour.
    hoverBackColor = color;
}

bool KVHoverButton::reactsToPointer() const
{
    // Unless disableHover is set, a button faded below full opacity does not react, even when it
    // is enabled.
    return disableHover || (isEnabled() && alphaValue >= 1.0);
}

// Each property switches on its own, so icon and background can change together. An unset value
// keeps what is shown: a hover colour without a normal counterpart would remain after the pointer
// leaves, so set them in pairs.
void KVHoverButton::applyHover(bool hovered)
{
    const auto& image = hovered ? hoverImage : normalImage;
    const auto& background = hovered ? hoverBackColor : normalBackColor;
    const auto& title = hovered ? hoverTitle : normalTitle;
    const auto& colour = hovered ? hoverTitleColor : normalTitleColor;
    const auto& board = hovered ? hoverBoardColor : normalBoardColor;
    if (image) {
        setIcon(*image);
    }
    if (background) {
        setBackgroundColor(background);
    }
    if (title) {
        setText(*title);
    }
    if (colour) {
        setTitleColor(*colour);
    }
    if (board) {
        setBorder(1, board);
    }
}

namespace Ui {

void makeImageButton(HoverStyleButton* button, const QString& normalName, const QString& hoverName, QSize iconSize)
{
    button->normalImage = Ui::icon(normalName);
    button->hoverImage = Ui::icon(hoverName);
    // Without a normal border colour and a background, only the icon is left to show.
    button->normalBoardColor.reset();
    button->setBackgroundColor(std::nullopt);
    // applyHover runs only on pointer events, so the first icon has to be set here.
    button->setIcon(*button->normalImage);
    button->setIconSize(iconSize);
}

} // namespace Ui
