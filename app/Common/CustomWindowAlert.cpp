// See CustomWindowAlert.h.
#include "CustomWindowAlert.h"

#include "AppImages.h"
#include "ElidedLabel.h"
#include "HexColor.h"
#include "HoverStyleButton.h"
#include "WindowDrag.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Points at the alert living on the stack of show(). The QPointer clears itself when that alert is
// destroyed, so current() does not return a dangling pointer afterwards.
QPointer<CustomWindowAlert> g_current;
}

// m_actionBtnsGroup is made without a parent and belongs to the alert's layout only once setupUI()
// adds it there.
CustomWindowAlert::CustomWindowAlert()
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_closeBtn(new QPushButton(this)),
      m_titleIcon(new QLabel(this)), m_titleLabel(new ElidedLabel(this)), m_subTitleLabel(new ElidedLabel(this)),
      m_actionBtnsGroup(new QHBoxLayout())
{
    setObjectName(QStringLiteral("CustomWindowAlert"));
    connect(m_closeBtn, &QPushButton::clicked, this, &CustomWindowAlert::closeBtnAction);
}

// Builds everything from the fields that show() fills, so it runs after them and before exec().
// The labels and the close button start as children of the dialog; adding their rows to the
// content view's layout moves them into that view.
void CustomWindowAlert::setupUI()
{
    // A clear window moved by its background; the rounded content view paints the teal ground.
    Ui::enableBackgroundDrag(this);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("contentView"));
    content->setAttribute(Qt::WA_StyledBackground);
    // The QLabel rule reaches the title and message labels because the layouts below make them
    // children of this view.
    content->setStyleSheet(QStringLiteral("#contentView { background: #275254; border-radius: 12px; } QLabel { color: "
                                          "white; background: transparent; }"));
    switch (m_title.kind) {
    case TitleStyle::Kind::iconTitle:
        m_titleIcon->setPixmap(Ui::pixmap(m_title.image, QSize(24, 24)));
        m_titleLabel->setFullText(m_title.title);
        break;
    case TitleStyle::Kind::text:
        m_titleIcon->hide();
        m_titleLabel->setFullText(m_title.title);
        break;
    case TitleStyle::Kind::hidden:
        m_titleIcon->hide();
        m_titleLabel->hide();
        break;
    }
    // The title takes the room its row has (it ends in "…" there); it does not widen the alert.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont titleFont = m_titleLabel->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    m_titleLabel->setFont(titleFont);
    QFont subtitleFont = m_subTitleLabel->font();
    subtitleFont.setPixelSize(13);
    m_subTitleLabel->setFont(subtitleFont);
    // A widget's own style sheet wins over its parent's, so the message is drawn in slightly faded
    // white in place of the full white set on the content view.
    m_subTitleLabel->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.85);"));
    // The message wraps; one longer than the screen has room for ends in "…" on the last line shown.
    m_subTitleLabel->setFullText(m_subtitle);
    m_subTitleLabel->setMaximumLines(ElidedLabel::AnyNumberOfLines);
    m_closeBtn->setIcon(Ui::icon(QStringLiteral("icon_common_window_close_white")));
    m_closeBtn->setFlat(true);
    m_closeBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_closeBtn->setCursor(Qt::PointingHandCursor);
    m_closeBtn->setFixedSize(20, 20);
    m_closeBtn->setVisible(m_showClose);
    // Adds one button for each style, in order, so m_buttons and m_actionBtns match by index. The
    // choice of the focused button below relies on that.
    for (int i = 0; i < m_actionBtns.size(); ++i) {
        const ActionBtnStyle& style = m_actionBtns.at(i);
        auto* button = new CVHoverButton(this);
        button->setText(style.title);
        QFont font = button->font();
        font.setPixelSize(12);
        button->setFont(font);
        button->setCornerRadius(6);
        button->setFixedSize(88, 28);
        // Cleared for each button first; only the normal style, and a custom style that has a
        // border colour, set it again.
        button->normalBoardColor.reset();
        switch (style.kind) {
        case ActionBtnStyle::Kind::confirm:
            button->normalBackColor = Ui::fromHex(QStringLiteral("#0FBA81"), 0.87);
            button->hoverBackColor = Ui::fromHex(QStringLiteral("#0FBA81"), 0.6);
            button->setTitleColor(Ui::fromHex(QStringLiteral("#222325")));
            break;
        case ActionBtnStyle::Kind::normal:
            button->normalBackColor = QColor(Qt::transparent);
            button->hoverBackColor = QColor::fromRgbF(1, 1, 1, 0.02f);
            button->setTitleColor(Ui::fromHex(QStringLiteral("#31D9AC"), 0.6));
            button->setBorder(1, Ui::fromHex(QStringLiteral("#31D9AC"), 0.6));
            button->normalBoardColor = button->borderColor();
            break;
        case ActionBtnStyle::Kind::custom:
            // A custom button has a single background, used for both states, so its fill does not
            // change under the pointer.
            button->normalBackColor = style.background;
            button->hoverBackColor = style.background;
            button->setTitleColor(style.titleColor);
            if (style.borderColor) {
                button->setBorder(1, *style.borderColor);
                button->normalBoardColor = style.borderColor;
            }
            break;
        }
        button->setBackgroundColor(button->normalBackColor);
        // Tags start at 1000: the third button, i = 2, gets 1002, and actionBtnClick() subtracts
        // the base to report 2. The tag is captured by value because the click comes long after
        // this loop has ended.
        const int tag = actionBtnTag + i;
        connect(button, &QPushButton::clicked, this, [this, tag]() { actionBtnClick(tag); });
        m_actionBtnsGroup->addWidget(button);
        m_buttons.append(button);
    }
    auto* head = new QHBoxLayout();
    head->addWidget(m_titleIcon);
    head->addWidget(m_titleLabel, 1);
    head->addWidget(m_closeBtn);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->addLayout(head);
    layout->addWidget(m_subTitleLabel);
    layout->addSpacing(16);
    m_actionBtnsGroup->setSpacing(12);
    layout->addLayout(m_actionBtnsGroup);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(content);
    // As wide as its title and buttons ask (at least 360) and as high as its message's lines need
    // there, within the screen; it keeps that size: its views are placed for it.
    setMinimumWidth(360);
    ensurePolished();
    // Sizes the window from its layout, with the height taken for the resulting width. Qt holds a
    // top-level window to two thirds of the screen here, and a message that needs more is
    // shortened by its label.
    adjustSize();
    setFixedSize(size());
    // It opens with the focus on its answer (the confirming one, else the last), so that Return
    // gives it rather than closing the alert unanswered.
    QPushButton* primary = m_buttons.isEmpty() ? nullptr : m_buttons.last();
    // The first confirming button wins: for normal, confirm, custom it is index 1. With no buttons
    // `primary` stays null and no focus is set.
    for (int i = 0; i < m_actionBtns.size() && i < m_buttons.size(); ++i) {
        if (m_actionBtns.at(i).kind == ActionBtnStyle::Kind::confirm) {
            primary = m_buttons.at(i);
            break;
        }
    }
    if (primary) {
        primary->setFocus(Qt::OtherFocusReason);
    }
}

// The alert is a local object and exec() blocks until it ends, so pointers obtained through
// current() or buttons() are valid only until this returns.
void CustomWindowAlert::show(const TitleStyle& title, const QString& subtitle, bool showClose,
                             const QList<ActionBtnStyle>& actionBtns, std::function<void(int)> btnAction)
{
    CustomWindowAlert alert;
    alert.m_title = title;
    alert.m_subtitle = subtitle;
    alert.m_showClose = showClose;
    alert.m_actionBtns = actionBtns;
    alert.m_btnAction = std::move(btnAction);
    alert.setupUI();
    alert.setWindowModality(Qt::ApplicationModal);
    // Set before exec(), since code that asks for current() runs while that call is still
    // blocking.
    g_current = &alert;
    alert.exec();
}

CustomWindowAlert* CustomWindowAlert::current()
{
    return g_current;
}

// Expects a tag, not an index: 1001 reports button 1. The callback runs before done(), so the
// alert is still on screen meanwhile and show() returns only after the callback has finished.
void CustomWindowAlert::actionBtnClick(int tag)
{
    if (m_btnAction) {
        m_btnAction(tag - actionBtnTag);
    }
    done(QDialog::Accepted);
}

// m_btnAction is not called, and show() drops the result of exec(), so the Rejected code does not
// reach the caller.
void CustomWindowAlert::closeBtnAction()
{
    done(QDialog::Rejected);
}

// QDialog also sends a close request from the window system here. Doing nothing without a close
// button therefore keeps the loop running until one of the action buttons ends it.
void CustomWindowAlert::reject()
{
    if (m_showClose) {
        closeBtnAction(); // Escape acts as the close button, only when there is one
    }
}
