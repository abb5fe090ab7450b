// See CVRealNameVerifiedViewController.h.
#include "CVRealNameVerifiedViewController.h"

#include "Common/CVHoverButton.h"
#include "Common/UiHelpers.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// Builds a fixed-size form with a name field, an identity-number field and a button that stays
// disabled. The constructor places everything in one column and puts each field into a rounded
// background widget of its own. Escape takes the focus off a field, while closeButtonClicked()
// closes the surrounding window and empties both fields. The form connects no signals itself, so
// its owner has to call closeButtonClicked().
CVRealNameVerifiedViewController::CVRealNameVerifiedViewController(QWidget* parent)
    : QWidget(parent), m_inputNameTextfield(new QLineEdit(this)), m_inputIDTextFiled(new QLineEdit(this)),
      m_verifyButton(new CVHoverButton(this))
{
    setObjectName(QStringLiteral("CVRealNameVerifiedViewController"));
    // A QWidget subclass does not paint its style sheet's background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#CVRealNameVerifiedViewController { background: rgb(36,39,41); border-radius: 16px; }"
                       "#nameBackView, #IDBackView { background: rgba(255,255,255,0.1); border-radius: 10px; }"
                       "QLineEdit { background: transparent; border: none; color: white; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 32, 40, 32);
    layout->setSpacing(16);
    auto* title = Ui::makeTitleLabel(tr("实名认证"), 18, this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    QFont fieldFont = m_inputNameTextfield->font();
    fieldFont.setPixelSize(14);
    const QList<std::pair<QLineEdit*, QString>> fields{{m_inputNameTextfield, QStringLiteral("nameBackView")},
                                                       {m_inputIDTextFiled, QStringLiteral("IDBackView")}};
    for (const auto& [field, backName] : fields) {
        // Each field sits on its own rounded background.
        auto* back = new QWidget(this);
        // The name ties the widget to its #nameBackView or #IDBackView rule above; a name without
        // a rule would leave it without the rounded ground.
        back->setObjectName(backName);
        back->setAttribute(Qt::WA_StyledBackground);
        back->setFixedHeight(40);
        auto* row = new QHBoxLayout(back);
        row->setContentsMargins(14, 0, 14, 0);
        // The field was created as a child of the form and moves into its background here, so it
        // is placed and drawn inside it.
        field->setParent(back);
        field->setFont(fieldFont);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // On macOS the native focus ring would be drawn around the field, on top of the rounded
        // background.
        field->setAttribute(Qt::WA_MacShowFocusRect, false);
        row->addWidget(field);
        layout->addWidget(back);
    }
    m_inputNameTextfield->setPlaceholderText(tr("请输入真实姓名"));
    m_inputIDTextFiled->setPlaceholderText(tr("请输入身份证号"));
    const QColor green = QColor(QStringLiteral("#03B78E"));
    // The strength is given as an alpha from 0 to 255: int(0.9 * 255) is 229 and, for the hover
    // colour, int(0.8 * 255) is 204.
    m_verifyButton->setNormalBackground(QColor(green.red(), green.green(), green.blue(), int(0.9 * 255)));
    m_verifyButton->setHoverBackground(QColor(green.red(), green.green(), green.blue(), int(0.8 * 255)));
    m_verifyButton->setCornerRadius(20);
    m_verifyButton->setFixedHeight(40);
    QFont buttonFont = fieldFont;
    m_verifyButton->setNormalTitle({tr("立即认证"), buttonFont, Qt::white, false});
    m_verifyButton->setEnabled(false); // there is no verification request behind it
    // Disabled, it shows the half-strength green.
    m_verifyButton->setBackgroundColor(QColor(green.red(), green.green(), green.blue(), int(0.5 * 255)));
    layout->addSpacing(8);
    layout->addWidget(m_verifyButton);
    setFixedSize(480, 322); // its views are placed for this size, the real-name window's
}

// The key is still passed on after the focus is cleared. QWidget leaves it unaccepted, so a parent
// can act on the same Escape.
void CVRealNameVerifiedViewController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (QWidget* focused = focusWidget()) {
            focused->clearFocus();
        }
    }
    QWidget::keyPressEvent(event);
}

// window() is the top-level window around the form, or the form itself when it has no parent. The
// fields are emptied so that a name and number typed earlier are not there if the same form is
// shown again.
void CVRealNameVerifiedViewController::closeButtonClicked()
{
    window()->close();
    m_inputNameTextfield->clear();
    m_inputIDTextFiled->clear();
    if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
}
