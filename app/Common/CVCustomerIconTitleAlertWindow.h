// The app's standard alert: a dark rounded panel with an icon, a title, a message and either one
// green action button or a pair of buttons, with an optional close button. Modal alerts run their
// own event loop and return after a button was pressed and its callback has run; other alerts
// return at once and stay alive (listed) until a button answers them. Every button closes the
// alert; only the alert's own buttons end its loop.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

class CVHoverButton;
class ElidedLabel;
class QLabel;

class CVCustomerIconTitleAlertWindow : public QDialog {
    Q_OBJECT
public:
    enum class ButtonType { normal = 0, highlight = 1 };
    static constexpr int Width = 400;
    using Action = std::function<void()>;

    // The pair: the left button takes the first title and type, the right the last (one entry:
    // both take it; none: empty titles and `normal`). `attContent` (rich text) replaces `content`.
    // Returns the alert while it is open (a modal one has closed when the call returns: null).
    static CVCustomerIconTitleAlertWindow* show(const QString& title, const QString& icon, const QString& content,
                                                bool showClose, const QStringList& buttonTitles,
                                                const QList<ButtonType>& buttonTypes, bool modal,
                                                Action leftAction = {}, Action rightAction = {},
                                                const QString& attContent = {});
    // One button ("确认" without a title); `closeAction` runs on the close button.
    static CVCustomerIconTitleAlertWindow* showSingleButton(const QString& title, const QString& icon,
                                                            const QString& content, const QString& buttonTitle,
                                                            bool showClose, bool modal, Action action = {},
                                                            Action closeAction = {}, const QString& attContent = {});
    // The non-modal alerts shown and not yet answered, oldest first.
    static QList<CVCustomerIconTitleAlertWindow*> openAlerts();

    QString titleText() const;
    QString contentText() const;
    QStringList buttonTitles() const;
    bool isSingleButton() const { return m_single; }
    CVHoverButton* closeButton() const { return m_closeButton; }
    CVHoverButton* actionButton() const { return m_actionButton; }
    CVHoverButton* leftButton() const { return m_leftButton; }
    CVHoverButton* rightButton() const { return m_rightButton; }
    QLabel* iconImageView() const { return m_iconImageView; }
    ElidedLabel* titleLabel() const { return m_titleLabel; }
    QLabel* contentLabel() const { return m_contentLabel; }
    // Presses a button: 0 left, 1 right (the action button of a single-button alert), -1 close.
    void clickButton(int index);

protected:
    CVCustomerIconTitleAlertWindow();
    // A one-button alert's texts, set before it is presented (an empty button title reads "确认").
    void setSingleButton(const QString& title, const QString& icon, const QString& content, const QString& buttonTitle,
                         bool showClose);
    // Runs once the alert's views are laid out, before it is shown: a subclass adds its own views
    // to the panel here.
    virtual void windowDidLoad() {}
    QWidget* mainBackView() const { return m_mainBackView; }
    static CVCustomerIconTitleAlertWindow* present(CVCustomerIconTitleAlertWindow* alert, bool modal);
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setupUI();
    void finish(const Action& action);

    QString m_title;
    QString m_icon;
    QString m_content;
    QString m_attContent;
    std::optional<QString> m_buttonTitle;
    std::optional<QString> m_leftTitle;
    std::optional<QString> m_rightTitle;
    ButtonType m_leftType = ButtonType::normal;
    ButtonType m_rightType = ButtonType::normal;
    bool m_showClose = true;
    bool m_single = true;
    bool m_answered = false;
    Action m_actionBlock;
    Action m_leftBlock;
    Action m_rightBlock;
    Action m_closeBlock;

    QWidget* m_mainBackView;
    QLabel* m_iconImageView;
    ElidedLabel* m_titleLabel;
    QLabel* m_contentLabel = nullptr; // made with the alert's views, as its message asks
    CVHoverButton* m_closeButton;
    CVHoverButton* m_actionButton;
    CVHoverButton* m_leftButton;
    CVHoverButton* m_rightButton;
};
