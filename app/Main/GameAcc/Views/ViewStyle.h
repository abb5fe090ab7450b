// Small look helpers of the game and application screens: colours from hex texts, rounded
// backgrounds, labels, and the turning ring that marks loading and running accelerations.
#pragma once

#include "Common/TurningView.h"

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace ViewStyle {

// A colour from "#RRGGBB" (or without "#") with an alpha.
QColor hex(const QString& text, double alpha = 1.0);
// A style sheet with a background colour and a corner radius.
QString background(const QColor& color, int radius = 0, int borderWidth = 0, const QColor& border = {});
// Gives the widget itself (not its children) that background: a container keeps its look while
// the views inside it keep theirs.
void setBox(QWidget* widget, const QColor& color, int radius = 0, int borderWidth = 0, const QColor& border = {});
// The screens' dark page background.
void setDarkPage(QWidget* page);
QLabel* label(const QString& text, const QColor& color, int pointSize, QWidget* parent = nullptr);
void setTextColor(QWidget* label, const QColor& color);
QColor textColor(const QWidget* label);
// One line, cut with an ellipsis at the end to the label's width.
void setElidedText(QLabel* label, const QString& text);
// A measured delay in milliseconds as shown: one decimal between 0 and 1 ms ("0.4"), whole
// milliseconds otherwise.
QString delayText(double delayMs);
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
