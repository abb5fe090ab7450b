// The avatar and title at the top of the main window's sidebar: signs in when clicked (a left click)
// while signed out, opens the personal centre when signed in.
#pragma once

#include <QWidget>

class AppContext;
class QLabel;

class CVMainViewTopUserInfoView : public QWidget {
    Q_OBJECT
public:
    explicit CVMainViewTopUserInfoView(AppContext& context, QWidget* parent = nullptr);

    void updateUserInfo();
    // The title's text width in the 12-point system font, plus 32 (the avatar) and 8.
    int titleWidth() const;
    QLabel* iconImageView() const { return m_iconImageView; }
    QLabel* titleLabel() const { return m_titleLabel; }

signals:
    // Signed in and clicked: the main window shows its "userCenter" item.
    void userCenterRequested();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void clicked();
    void setTitleAlpha(double alpha);

    AppContext& m_ctx;
    QLabel* m_iconImageView;
    QLabel* m_titleLabel;
};
