// The settings popover's content: "日志上传" always, "退出登录" while a user is signed in.
#pragma once

#include <QWidget>
#include <functional>

class AppContext;
class CVSettingPopoverButton;

class CVSettingPopoverContentViewController : public QWidget {
    Q_OBJECT
public:
    explicit CVSettingPopoverContentViewController(AppContext& context, QWidget* parent = nullptr);

    // Sets the height and the sign-out entry from the sign-in state; run before each opening.
    void updateLoginState();

    std::function<void()> closeCallback;
    QWidget* backContentView() const { return m_backContentView; }
    CVSettingPopoverButton* logButton() const { return m_logButton; }
    CVSettingPopoverButton* logoutButton() const { return m_logoutButton; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    AppContext& m_ctx;
    QWidget* m_backContentView;
    CVSettingPopoverButton* m_logButton;
    CVSettingPopoverButton* m_logoutButton;
};
