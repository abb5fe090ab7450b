// The native real-name form (name and identity number). Nothing in the app shows it and it sends
// nothing: verification happens in the service's page.
#pragma once

#include <QWidget>

class CVHoverButton;
class QLineEdit;

class CVRealNameVerifiedViewController : public QWidget {
    Q_OBJECT
public:
    explicit CVRealNameVerifiedViewController(QWidget* parent = nullptr);

    QLineEdit* inputNameTextfield() const { return m_inputNameTextfield; }
    QLineEdit* inputIDTextFiled() const { return m_inputIDTextFiled; }
    CVHoverButton* verifyButton() const { return m_verifyButton; }
    void closeButtonClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* m_inputNameTextfield;
    QLineEdit* m_inputIDTextFiled;
    CVHoverButton* m_verifyButton;
};
