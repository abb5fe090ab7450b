// A centred percentage text in one opaque colour: the whole number in a large bold font, then "%"
// in a smaller one.
#pragma once

#include "EventViews.h"

class PercentLabel : public CustomLabel {
    Q_OBJECT
public:
    PercentLabel(const QColor& color, int numberPointSize, int signPointSize, QWidget* parent = nullptr);

    // Shows `percent` and sizes the label to fit.
    void showPercent(int percent);
    // The text shown, without its styling ("30%").
    QString plainText() const { return m_plainText; }
    QColor color() const { return m_color; }

private:
    QColor m_color;
    int m_numberPointSize;
    int m_signPointSize;
    QString m_plainText;
};
