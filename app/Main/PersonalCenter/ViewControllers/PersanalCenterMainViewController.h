// The personal centre page: the signed-in user's name, avatar and real-name badge, sign-in or
// sign-out, the user agreement and the change-password link.
#pragma once

#include <QWidget>

// Declares a page widget that keeps a reference to the app context and plain pointers to its
// views. The public slots-like methods act on that shared state, while the accessors hand out the
// stored pointers, so a caller that changes a view changes the live page.
class AppContext;
class CVHoverButton;
class ElidedLabel;
class KVCustomHoverView;
class QLabel;

class PersanalCenterMainViewController : public QWidget {
    Q_OBJECT
public:
    explicit PersanalCenterMainViewController(AppContext& context, QWidget* parent = nullptr);

    void refreshUI();
    void realNameButtonClicked();
    void changePwdClicked();
    void loginButtonClicked();
    void userAgreementButtonClicked();

    QWidget* topLoginView() const { return m_topLoginView; }
    QWidget* topNoLoginView() const { return m_topNoLoginView; }
    ElidedLabel* userNameLabel() const { return m_userNameLabel; }
    QLabel* realNameLabel() const { return m_realNameLabel; }
    QLabel* userAvatorImageView() const { return m_userAvatorImageView; }
    CVHoverButton* loginButton() const { return m_loginButton; }
    KVCustomHoverView* changePWDBackView() const { return m_changePWDBackView; }
    QLabel* changePwdImageView() const { return m_changePwdImageView; }

private:
    void setupUI();
    void setChangePwdHovered(bool hovered);

    // Held by reference, so the context has to outlive this page.
    AppContext& m_ctx;
    // None of these pointers has a default value, so the constructor must set each one before an
    // accessor or any other method reads it.
    QWidget* m_mainBackView;
    QWidget* m_topLoginView;
    QWidget* m_topNoLoginView;
    QLabel* m_userAvatorImageView;
    ElidedLabel* m_userNameLabel;
    QLabel* m_realNameLabel;
    CVHoverButton* m_loginButton;
    CVHoverButton* m_userAgreementButtton;
    KVCustomHoverView* m_changePWDBackView;
    QLabel* m_changePwdImageView;
    QLabel* m_changePwdLabel;
};
