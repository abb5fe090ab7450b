// The flexible alert: an optional icon and title, a message, an optional close button and a row of
// any number of buttons in three styles. It always runs modally and reports the pressed button by
// its index; the close button ends it without a report. Only its own buttons end its loop.
#pragma once

#include <QColor>
#include <QDialog>
#include <QList>
#include <functional>
#include <optional>
#include <variant>

class CVHoverButton;
class ElidedLabel;
class QHBoxLayout;
class QLabel;
class QPushButton;

class CustomWindowAlert : public QDialog {
    Q_OBJECT
public:
    struct TitleStyle {
        enum class Kind { iconTitle, text, hidden } kind = Kind::hidden;
        QString image;
        QString title;
        static TitleStyle iconTitle(QString image, QString title) { return {Kind::iconTitle, image, title}; }
        static TitleStyle text(QString title) { return {Kind::text, {}, title}; }
        static TitleStyle hidden() { return {}; }
    };
    struct ActionBtnStyle {
        enum class Kind { confirm, normal, custom } kind = Kind::confirm;
        QString title;
        QColor background;
        QColor titleColor;
        std::optional<QColor> borderColor;
        static ActionBtnStyle confirm(QString title) { return {Kind::confirm, title, {}, {}, {}}; }
        static ActionBtnStyle normal(QString title) { return {Kind::normal, title, {}, {}, {}}; }
        static ActionBtnStyle custom(QString title, QColor background, QColor titleColor,
                                     std::optional<QColor> border = std::nullopt)
        {
            return {Kind::custom, title, background, titleColor, border};
        }
    };
    static constexpr int actionBtnTag = 1000;

    // Runs the alert; returns once one of its buttons has ended it (after `btnAction` ran).
    static void show(const TitleStyle& title, const QString& subtitle, bool showClose,
                     const QList<ActionBtnStyle>& actionBtns, std::function<void(int index)> btnAction);

    // The alert being shown now, if any (tests and accessibility).
    static CustomWindowAlert* current();
    QList<CVHoverButton*> buttons() const { return m_buttons; }
    QPushButton* closeBtn() const { return m_closeBtn; }
    QLabel* titleIcon() const { return m_titleIcon; }
    ElidedLabel* titleLabel() const { return m_titleLabel; }
    ElidedLabel* subTitleLabel() const { return m_subTitleLabel; }
    void actionBtnClick(int tag);
    void closeBtnAction();

protected:
    void reject() override;

private:
    CustomWindowAlert();
    void setupUI();

    TitleStyle m_title;
    QString m_subtitle;
    bool m_showClose = false;
    QList<ActionBtnStyle> m_actionBtns;
    std::function<void(int)> m_btnAction;
    QList<CVHoverButton*> m_buttons;
    QPushButton* m_closeBtn;
    QLabel* m_titleIcon;
    ElidedLabel* m_titleLabel;
    ElidedLabel* m_subTitleLabel;
    QHBoxLayout* m_actionBtnsGroup;
};
