// The avatar and title at the top of the main window's sidebar: signs in when clicked (a left click)
// while signed out, opens the personal centre when signed in; the title brightens under the pointer
// while the window is the active one.
#pragma once

#include <QWidget>

class AppContext;
class ElidedLabel;
class QLabel;

class CVMainViewTopUserInfoView : public QWidget {
    Q_OBJECT
public:
    explicit CVMainViewTopUserInfoView(AppContext& context, QWidget* parent = nullptr);

    void updateUserInfo();
    // The title's whole text width in the 12-point system font, plus 32 (the avatar) and 8: the
    // width the view asks for. Given less, the title ends in "…".
    int titleWidth() const;
    QLabel* iconImageView() const { return m_iconImageView; }
    ElidedLabel* titleLabel() const { return m_titleLabel; }
    QSize sizeHint() const override;
    // The avatar and "…".
    QSize minimumSizeHint() const override;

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
    ElidedLabel* m_titleLabel;
};
