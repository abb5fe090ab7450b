// See CVCustomerIconTitleAlertWindow.h.
#include "CVCustomerIconTitleAlertWindow.h"

#include "AppImages.h"
#include "ElidedLabel.h"
#include "HexColor.h"
#include "HoverStyleButton.h"
#include "UiHelpers.h"
#include "WindowDrag.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The non-modal alerts, kept alive while they wait for an answer.
QList<QPointer<CVCustomerIconTitleAlertWindow>>& customerAlertWindows()
{
    // Built on first use and shared by present(), finish() and openAlerts(). Each QPointer turns
    // null by itself if its alert is deleted some other way, so a reader has to test an entry
    // before using it.
    static QList<QPointer<CVCustomerIconTitleAlertWindow>> alerts;
    return alerts;
}

// Gives an answer button its look: a green fill when highlighted, otherwise white at 15% opacity
// that rises to 25% under the pointer. The radius of 20 is half the fixed height of 40, so the
// ends are half circles; change the two together.
void styleButton(CVHoverButton* button, bool highlight)
{
    button->normalBackColor = highlight ? Ui::fromHex(QStringLiteral("#03B78E")) : QColor::fromRgbF(1, 1, 1, 0.15f);
    button->hoverBackColor = highlight ? Ui::fromHex(QStringLiteral("#22D6AA")) : QColor::fromRgbF(1, 1, 1, 0.25f);
    button->setBackgroundColor(button->normalBackColor);
    button->setCornerRadius(20);
    button->setFixedHeight(40);
    button->setMinimumWidth(120);
}

} // namespace

// The alert has no parent, so nothing else deletes it; finish() does. m_mainBackView is declared
// before the widgets that take it as parent, and members are initialised in declaration order, so
// that order in the header matters. m_contentLabel stays null until setupUI() makes it.
CVCustomerIconTitleAlertWindow::CVCustomerIconTitleAlertWindow()
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_mainBackView(new QWidget(this)),
      m_iconImageView(new QLabel(m_mainBackView)), m_titleLabel(new ElidedLabel(m_mainBackView)),
      m_closeButton(new CVHoverButton(m_mainBackView)), m_actionButton(new CVHoverButton(m_mainBackView)),
      m_leftButton(new CVHoverButton(m_mainBackView)), m_rightButton(new CVHoverButton(m_mainBackView))
{
    setObjectName(QStringLiteral("CVCustomerIconTitleAlertWindow"));
    // All the buttons go through clickButton() by index. The action button and the right button
    // share index 1, which m_single tells apart there.
    connect(m_closeButton, &QPushButton::clicked, this, [this]() { clickButton(-1); });
    connect(m_actionButton, &QPushButton::clicked, this, [this]() { clickButton(1); });
    connect(m_leftButton, &QPushButton::clicked, this, [this]() { clickButton(0); });
    connect(m_rightButton, &QPushButton::clicked, this, [this]() { clickButton(1); });
}

// Reads the texts, types and flags that show() or setSingleButton() stored, so it has to run after
// them. It also makes the layouts and the message label, so it runs once for an alert, from
// present().
void CVCustomerIconTitleAlertWindow::setupUI()
{
    // Lets the desktop show through outside the panel's rounded corners; otherwise the window's
    // square corners would be painted.
    setAttribute(Qt::WA_TranslucentBackground);
    Ui::enableBackgroundDrag(this);
    setWindowTitle(m_title);
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps this rule to the panel itself. A rule without a selector would also
    // apply to the labels and buttons inside it.
    m_mainBackView->setStyleSheet(QStringLiteral("#mainBackView { background: #242729; border-radius: 16px; }"));
    m_closeButton->normalImage = Ui::icon(QStringLiteral("btn_realName_alertWindow_close"));
    m_closeButton->hoverImage = Ui::icon(QStringLiteral("btn_realName_alertWindow_close_hover"));
    m_closeButton->setIcon(*m_closeButton->normalImage);
    m_closeButton->setIconSize(QSize(20, 20));
    m_closeButton->setFixedSize(24, 24);
    m_closeButton->normalBoardColor.reset();
    m_closeButton->setVisible(m_showClose);

    m_iconImageView->setPixmap(Ui::pixmap(m_icon, QSize(64, 64)));
    m_iconImageView->setAlignment(Qt::AlignCenter);
    m_titleLabel->setFullText(m_title);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 600;"));
    // Without a title the message follows the icon directly.
    m_titleLabel->setVisible(!m_title.isEmpty());
    // The message wraps; one longer than the screen has room for ends in "…" on the last line
    // the alert shows. A styled message is the caller's own text and is shown as it is made.
    if (m_attContent.isEmpty()) {
        // ElidedLabel sets its format to plain text, so markup in m_content appears as typed; only
        // m_attContent is drawn as rich text.
        auto* content = new ElidedLabel(m_content, m_mainBackView);
        content->setMaximumLines(ElidedLabel::AnyNumberOfLines);
        m_contentLabel = content;
    } else {
        m_contentLabel = new QLabel(m_mainBackView);
        m_contentLabel->setTextFormat(Qt::RichText);
        m_contentLabel->setText(m_attContent);
        m_contentLabel->setWordWrap(true);
    }
    m_contentLabel->setAlignment(Qt::AlignCenter);
    m_contentLabel->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px;").arg(Ui::cssColor(Ui::rgb(223, 236, 253, 0.7))));

    if (m_single) {
        styleButton(m_actionButton, true);
        m_actionButton->setText(m_buttonTitle.value_or(QStringLiteral("确认")));
        m_leftButton->hide();
        m_rightButton->hide();
        m_actionButton->show();
    } else {
        styleButton(m_leftButton, m_leftType == ButtonType::highlight);
        styleButton(m_rightButton, m_rightType == ButtonType::highlight);
        m_leftButton->setText(m_leftTitle.value_or(QString()));
        m_rightButton->setText(m_rightTitle.value_or(QString()));
        m_actionButton->hide();
    }

    auto* head = new QHBoxLayout();
    head->addStretch();
    head->addWidget(m_closeButton);
    // One row holds the buttons of both kinds of alert. A hidden widget takes no room in a layout,
    // so a single button fills the row and a pair shares it.
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(16);
    buttons->addWidget(m_leftButton);
    buttons->addWidget(m_rightButton);
    buttons->addWidget(m_actionButton);
    auto* panel = new QVBoxLayout(m_mainBackView);
    // Left, top, right, bottom: the smaller top and right margins bring the close button nearer
    // the corner. At the width of 400 this leaves 400 - 24 - 12 = 364 for the message.
    panel->setContentsMargins(24, 12, 12, 24);
    panel->addLayout(head);
    panel->addWidget(m_iconImageView);
    panel->addWidget(m_titleLabel);
    // The hidden title label gives up its room by itself, but a spacer would stay, so it is added
    // only when there is a title.
    if (!m_title.isEmpty()) {
        panel->addSpacing(8);
    }
    panel->addWidget(m_contentLabel);
    panel->addSpacing(20);
    panel->addLayout(buttons);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_mainBackView);
    setFixedWidth(Width);
    // Called before the height is measured, so that views a subclass adds to the panel are counted
    // in it.
    windowDidLoad();
    // As high as its views need at its width (the message's lines), but no higher than the screen:
    // there the message ends in "…" on the last line it has room for. It keeps that size: its views
    // are placed for it.
    ensurePolished();
    const int needed = heightForWidth(Width);
    const int room = screen() ? screen()->availableGeometry().height() : needed;
    // heightForWidth() gives -1 when nothing in the layout has a height that depends on its width;
    // the size hint serves then. For example, a needed height of 260 on a screen with 1040
    // available gives 260, while 1200 is cut to 1040.
    setFixedSize(Width, std::min(needed > 0 ? needed : sizeHint().height(), room));
    // It opens with the focus on its answer, so that Return gives the answer shown in its colour
    // rather than closing it unanswered.
    CVHoverButton* primary = m_rightButton;
    // In a pair the right button has the focus unless the left one alone is highlighted: highlight
    // and normal gives the left, while two highlights or two normals give the right.
    if (m_single) {
        primary = m_actionButton;
    } else if (m_leftType == ButtonType::highlight && m_rightType != ButtonType::highlight) {
        primary = m_leftButton;
    }
    primary->setFocus(Qt::OtherFocusReason);
}

// The last step of both show() and showSingleButton(). A modal alert is never put on the list, so
// openAlerts() does not report it, and null is returned because finish() has already scheduled its
// deletion. A non-modal alert is listed in the order it was presented.
CVCustomerIconTitleAlertWindow* CVCustomerIconTitleAlertWindow::present(CVCustomerIconTitleAlertWindow* alert,
                                                                        bool modal)
{
    alert->setupUI();
    if (modal) {
        alert->setWindowModality(Qt::ApplicationModal);
        // Runs a nested event loop. finish() is called from inside that loop, so the button's
        // callback has run by the time exec() returns.
        alert->exec();
        return nullptr;
    }
    customerAlertWindows().append(alert);
    // The qualification is needed: the static show() of this class hides the one inherited from
    // the base.
    alert->QDialog::show();
    alert->raise();
    alert->activateWindow();
    return alert;
}

// Takes no callback for the close button, so m_closeBlock stays empty and closing a pair ends it
// without calling anything.
CVCustomerIconTitleAlertWindow*
CVCustomerIconTitleAlertWindow::show(const QString& title, const QString& icon, const QString& content, bool showClose,
                                     const QStringList& buttonTitles, const QList<ButtonType>& buttonTypes, bool modal,
                                     Action leftAction, Action rightAction, const QString& attContent)
{
    auto* alert = new CVCustomerIconTitleAlertWindow();
    alert->m_single = false;
    alert->m_title = title;
    alert->m_icon = icon;
    alert->m_content = content;
    alert->m_attContent = attContent;
    alert->m_showClose = showClose;
    // Only the ends of the list count: of three titles A, B, C the left button gets A, the right
    // gets C, and B is not shown. The types below are picked the same way.
    if (!buttonTitles.isEmpty()) {
        alert->m_leftTitle = buttonTitles.first();
        alert->m_rightTitle = buttonTitles.last();
    }
    if (!buttonTypes.isEmpty()) {
        alert->m_leftType = buttonTypes.first();
        alert->m_rightType = buttonTypes.last();
    }
    // Stored before present(), because a modal alert is answered inside that call.
    alert->m_leftBlock = std::move(leftAction);
    alert->m_rightBlock = std::move(rightAction);
    return present(alert, modal);
}

CVCustomerIconTitleAlertWindow*
CVCustomerIconTitleAlertWindow::showSingleButton(const QString& title, const QString& icon, const QString& content,
                                                 const QString& buttonTitle, bool showClose, bool modal, Action action,
                                                 Action closeAction, const QString& attContent)
{
    auto* alert = new CVCustomerIconTitleAlertWindow();
    alert->setSingleButton(title, icon, content, buttonTitle, showClose);
    alert->m_attContent = attContent;
    alert->m_actionBlock = std::move(action);
    alert->m_closeBlock = std::move(closeAction);
    return present(alert, modal);
}

void CVCustomerIconTitleAlertWindow::setSingleButton(const QString& title, const QString& icon, const QString& content,
                                                     const QString& buttonTitle, bool showClose)
{
    m_single = true;
    m_title = title;
    m_icon = icon;
    m_content = content;
    m_showClose = showClose;
    // An empty title leaves the optional unset, and setupUI() then falls back to its default text.
    // Storing the empty string would give a blank button.
    if (!buttonTitle.isEmpty()) {
        m_buttonTitle = buttonTitle;
    }
}

// An alert is marked as answered before it leaves the list, so code that runs in between, such as
// a slot on the dialog's finished signal, does not get it back as open.
QList<CVCustomerIconTitleAlertWindow*> CVCustomerIconTitleAlertWindow::openAlerts()
{
    QList<CVCustomerIconTitleAlertWindow*> alerts;
    for (const auto& alert : customerAlertWindows()) {
        if (alert && !alert->m_answered) {
            alerts.append(alert);
        }
    }
    return alerts;
}

QString CVCustomerIconTitleAlertWindow::titleText() const
{
    return m_title;
}

// Makes the same choice as setupUI(), so for a styled message the result still contains its
// markup.
QString CVCustomerIconTitleAlertWindow::contentText() const
{
    return m_attContent.isEmpty() ? m_content : m_attContent;
}

// Reads the texts from the buttons themselves, which setupUI() fills, so the result includes the
// default title. A pair gives two entries even when a title is empty.
QStringList CVCustomerIconTitleAlertWindow::buttonTitles() const
{
    if (m_single) {
        return {m_actionButton->text()};
    }
    return {m_leftButton->text(), m_rightButton->text()};
}

// Any negative index means close. A single-button alert takes every other index as its action, and
// a pair takes 0 as left and anything else as right. m_showClose is not looked at here; reject()
// checks it before it passes -1.
void CVCustomerIconTitleAlertWindow::clickButton(int index)
{
    if (index < 0) {
        finish(m_closeBlock);
    } else if (m_single) {
        finish(m_actionBlock);
    } else {
        finish(index == 0 ? m_leftBlock : m_rightBlock);
    }
}

// The one way an alert ends, whichever button or key was used. `action` refers to one of the
// alert's own members, which is why it is copied before anything is torn down.
void CVCustomerIconTitleAlertWindow::finish(const Action& action)
{
    if (m_answered) {
        return;
    }
    // Set before the window goes, so that a close event arriving from here on is accepted and a
    // second answer returns at the top.
    m_answered = true;
    const Action callback = action; // the alert may be gone once its window has closed
    hide();
    done(QDialog::Accepted);
    // Finds nothing to remove for a modal alert, which was never listed.
    customerAlertWindows().removeAll(QPointer<CVCustomerIconTitleAlertWindow>(this));
    // Deferred because this usually runs inside a clicked signal of a child button; deleting the
    // alert at once would destroy the sender during its own signal.
    deleteLater();
    // Runs last, when the alert is hidden and off the list, so the callback can open another
    // alert. Calling an empty std::function would throw, hence the test.
    if (callback) {
        callback();
    }
}

// Does not call QDialog::reject(), which would end the loop without an answer. Going through
// clickButton() makes sure that m_closeBlock runs and the alert is cleaned up.
void CVCustomerIconTitleAlertWindow::reject()
{
    // Escape: the close button's answer when there is one; otherwise the alert insists on an answer.
    if (m_showClose) {
        clickButton(-1);
    }
}

void CVCustomerIconTitleAlertWindow::closeEvent(QCloseEvent* event)
{
    if (m_answered) {
        event->accept();
        return;
    }
    // Ignored even when the alert may close: reject() then hides and deletes it through finish().
    // Without a close button nothing happens and the alert stays open.
    event->ignore();
    reject();
}
