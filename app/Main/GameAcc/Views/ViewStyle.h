// Small look helpers of the game and application screens: colours from hex texts, rounded
// backgrounds, labels, and the turning ring that marks loading and running accelerations.
#pragma once

#include "Common/ElidedLabel.h"
#include "Common/TurningView.h"

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

class KVHoverButton;

namespace ViewStyle {

// A colour from "#RRGGBB" (or without "#") with an alpha.
QColor hex(const QString& text, double alpha = 1.0);
// A style sheet with a background colour and a corner radius.
QString background(const QColor& color, int radius = 0, int borderWidth = 0, const QColor& border = {});
// Gives the widget itself (not its children) that background: a container keeps its look while
// the views inside it keep theirs.
void setBox(QWidget* widget, const QColor& color, int radius = 0, int borderWidth = 0, const QColor& border = {});
// The screens' dark page colour. A page that is a window of its own is filled with it; a page in the
// main window's content area paints no ground of its own, so the area's gradient shows through.
void setDarkPage(QWidget* page);
// A label in `color`, its text `pixelSize` pixels high (the designs' points are pixels here).
QLabel* label(const QString& text, const QColor& color, int pixelSize, QWidget* parent = nullptr);
// The same as a one-line label that ends its text in "…" where the text is wider than the label.
ElidedLabel* elidedLabel(const QString& text, const QColor& color, int pixelSize, QWidget* parent = nullptr);
void setTextColor(QWidget* label, const QColor& color);
// The system font at a size in pixels (as the screens' sizes are given).
void setPixelFont(QWidget* widget, int pixelSize, QFont::Weight weight = QFont::Normal);
// A text field without frame or background of its own (it sits on a rounded box): white text in
// the system font of 14 and the placeholder in white at 0.4.
void styleInputField(QLineEdit* field, const QString& placeholder);
QColor textColor(const QWidget* label);
// A measured delay in milliseconds as shown: one decimal between 0 and 1 ms ("0.4"), whole
// milliseconds otherwise.
QString delayText(double delayMs);
// Gives a hover button its picture and the picture it shows under the pointer, drawn 'imageSide'
// square in the middle of a 'buttonSide' square.
void setHoverImages(KVHoverButton* button, const QString& normal, const QString& hover, int imageSide, int buttonSide);
// A 'size' square with the named picture turning in it, and a centre picture over it when named.
QWidget* spinnerBadge(QWidget* parent, const QString& imageName, int size, const QString& centreName = {});

} // namespace ViewStyle

// A ring that turns (once in 2 s) while it is asked to turn and is on screen.
class SpinnerView : public TurningView {
    Q_OBJECT
public:
    explicit SpinnerView(QWidget* parent = nullptr, const QColor& color = QColor(0x34, 0xD1, 0x78));
    void setSpinning(bool spinning) { setTurning(spinning); }
    bool wantsSpinning() const { return wantsTurning(); }
    // Turns this picture of the app's images instead of drawing a ring.
    void setImage(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    QIcon m_image;
};
