// See ViewStyle.h.
#include "ViewStyle.h"

#include "Common/AppImages.h"
#include "Common/HoverStyleButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace ViewStyle {

// Dresses the screens' widgets and draws the turning loading mark. Boxes get their fill, radius
// and border from a style sheet, while text gets its colour from the palette and its size from the
// font, so a box and the text in it can be restyled separately. Both label makers go through
// styled(), which ends in setTextColor(); that call also stores the colour as a property, the one
// textColor() reads back. spinnerBadge() puts a SpinnerView and an optional still picture into one
// square, and SpinnerView paints either its picture or a ring at the current angle.
QColor hex(const QString& text, double alpha)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#'))) {
        digits.remove(0, 1);
    }
    // Text that does not parse as a hexadecimal number gives black, still with the alpha asked
    // for, so callers get a valid colour in either case.
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // Each channel is one byte of the number: "#22D6AA" gives red 0x22 = 34, green 0xD6 = 214 and
    // blue 0xAA = 170.
    QColor color = ok ? QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF) : QColor(Qt::black);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

static QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// Returns bare declarations without a selector, so the caller decides which widgets they apply to,
// as setBox() does.
QString background(const QColor& color, int radius, int borderWidth, const QColor& border)
{
    QString sheet = QStringLiteral("background-color:%1;border-radius:%2px;").arg(css(color)).arg(radius);
    if (borderWidth > 0) {
        sheet += QStringLiteral("border:%1px solid %2;").arg(borderWidth).arg(css(border));
    }
    return sheet;
}

void setBox(QWidget* widget, const QColor& color, int radius, int borderWidth, const QColor& border)
{
    // A plain QWidget does not paint a style sheet background unless this attribute is set.
    widget->setAttribute(Qt::WA_StyledBackground);
    // The selector below matches on this property, so it is set before the sheet is applied.
    // Children without the property keep their own look.
    widget->setProperty("styledBox", true);
    // Without a border of its own it says so: a boxed parent's rule reaches it too.
    const QString sheet =
        background(color, radius, borderWidth, border) + (borderWidth > 0 ? QString() : QStringLiteral("border:none;"));
    widget->setStyleSheet(QStringLiteral("*[styledBox=\"true\"]{%1}").arg(sheet));
}

void setDarkPage(QWidget* page)
{
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, hex("#141414"));
    palette.setColor(QPalette::Base, hex("#141414"));
    page->setPalette(palette);
}

// Returns the concrete label type, so elidedLabel() gets its ElidedLabel back without a cast.
template <typename Label> static Label* styled(Label* label, const QColor& color, int pixelSize)
{
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

QLabel* label(const QString& text, const QColor& color, int pixelSize, QWidget* parent)
{
    return styled(new QLabel(text, parent), color, pixelSize);
}

ElidedLabel* elidedLabel(const QString& text, const QColor& color, int pixelSize, QWidget* parent)
{
    return styled(new ElidedLabel(text, parent), color, pixelSize);
}

void setTextColor(QWidget* label, const QColor& color)
{
    QPalette palette = label->palette();
    // Labels draw their text with WindowText and buttons with ButtonText; setting both lets one
    // call serve either kind.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    label->setPalette(palette);
    label->setProperty("textColor", color);
}

void setPixelFont(QWidget* widget, int pixelSize, QFont::Weight weight)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    widget->setFont(font);
}

void styleInputField(QLineEdit* field, const QString& placeholder)
{
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;padding:0;}"));
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::PlaceholderText, hex("#FFFFFF", 0.4));
    field->setPalette(palette);
    setPixelFont(field, 14);
}

QColor textColor(const QWidget* label)
{
    // A widget that never went through setTextColor() has no such property, and the result is then
    // an invalid QColor.
    return label->property("textColor").value<QColor>();
}

QString delayText(double delayMs)
{
    // The limit is 0.95 and not 1 because one decimal would turn 0.97 into "1.0"; it is rounded to
    // "1" instead. So 0.42 gives "0.4", 12.6 gives "13" and 0 gives "0".
    return delayMs > 0 && delayMs < 0.95 ? QString::number(delayMs, 'f', 1) : QString::number(std::llround(delayMs));
}

void setHoverImages(KVHoverButton* button, const QString& normal, const QString& hover, int imageSide, int buttonSide)
{
    Ui::makeImageButton(button, normal, hover, QSize(imageSide, imageSide));
    button->setFixedSize(buttonSide, buttonSide);
}

QWidget* spinnerBadge(QWidget* parent, const QString& imageName, int size, const QString& centreName)
{
    auto* badge = new QWidget(parent);
    badge->setFixedSize(size, size);
    auto* spinner = new SpinnerView(badge);
    spinner->setObjectName(imageName);
    spinner->setImage(imageName);
    spinner->setGeometry(0, 0, size, size);
    if (!centreName.isEmpty()) {
        // Created after the spinner, so it is stacked above it and stays still while the picture
        // turns. Both are placed by hand: a picture 20 wide in a badge of 40 starts at x = 10.
        auto* centre = new QLabel(badge);
        centre->setObjectName(centreName);
        const QPixmap picture = Ui::pixmap(centreName);
        centre->setPixmap(picture);
        centre->setGeometry((size - picture.width()) / 2, (size - picture.height()) / 2, picture.width(),
                            picture.height());
    }
    spinner->setSpinning(true);
    return badge;
}

} // namespace ViewStyle

SpinnerView::SpinnerView(QWidget* parent, const QColor& color) : TurningView(parent, 2000), m_color(color)
{
}

void SpinnerView::setImage(const QString& name)
{
    m_image = Ui::icon(name);
    update();
}

void SpinnerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the middle before the rotation, so the picture turns about its own
        // centre and not about the widget's corner.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(angle());
        m_image.paint(&painter, QRect(-width() / 2, -height() / 2, width(), height()));
        return;
    }
    const int side = std::min(width(), height());
    // The ring stays a centred circle in a widget that is not square. The inset of 2 leaves room
    // for the pen, which reaches 1 pixel beyond the path: a 40 by 40 widget gets a box of 36 at
    // (2, 2).
    const QRectF box((width() - side) / 2.0 + 2, (height() - side) / 2.0 + 2, side - 4, side - 4);
    painter.setPen(QPen(m_color, 2, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, counter-clockwise. The negated angle makes the
    // ring turn clockwise like the picture, and the span of 270 degrees leaves a quarter open so
    // that the turning can be seen.
    painter.drawArc(box, static_cast<int>(-angle() * 16), 270 * 16);
}
