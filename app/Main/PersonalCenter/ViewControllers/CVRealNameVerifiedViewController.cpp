// See CVRealNameVerifiedViewController.h.
#include "CVRealNameVerifiedViewController.h"

#include "Common/CVHoverButton.h"
#include "Common/UiHelpers.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

CVRealNameVerifiedViewController::CVRealNameVerifiedViewController(QWidget* parent)
    : QWidget(parent), m_inputNameTextfield(new QLineEdit(this)), m_inputIDTextFiled(new QLineEdit(this)),
      m_verifyButton(new CVHoverButton(this))
{
    setStyleSheet(QStringLiteral("background: rgb(36,39,41); border-radius: 16px;"
                                 "QLineEdit { background: rgba(255,255,255,0.1); border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(this);
    for (QLineEdit* field : {m_inputNameTextfield, m_inputIDTextFiled}) {
        field->setAlignment(Qt::AlignLeft);
        layout->addWidget(field);
    }
    const QColor green = QColor(QStringLiteral("#03B78E"));
    m_verifyButton->setNormalBackground(QColor(green.red(), green.green(), green.blue(), int(0.9 * 255)));
    m_verifyButton->setHoverBackground(QColor(green.red(), green.green(), green.blue(), int(0.8 * 255)));
    m_verifyButton->setCornerRadius(20);
    m_verifyButton->setEnabled(false); // there is no verification request behind it
    layout->addWidget(m_verifyButton);
}

void CVRealNameVerifiedViewController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (QWidget* focused = focusWidget()) {
            focused->clearFocus();
        }
    }
    QWidget::keyPressEvent(event);
}

void CVRealNameVerifiedViewController::closeButtonClicked()
{
    window()->close();
    m_inputNameTextfield->clear();
    m_inputIDTextFiled->clear();
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
}
