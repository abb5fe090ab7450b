// See SlideInPanel.h.
#include "SlideInPanel.h"

#include "Main/GameAcc/Views/ViewStyle.h"

#include <QHBoxLayout>

QWidget* SlideInPanel::addContentBox(int width)
{
    auto* outer = new QHBoxLayout(this);
    outer->addStretch(1);
    m_box = new QWidget(this);
    m_box->setFixedWidth(width);
    ViewStyle::setBox(m_box, QColor(68, 73, 75, 204));
    outer->addWidget(m_box);
    return m_box;
}
