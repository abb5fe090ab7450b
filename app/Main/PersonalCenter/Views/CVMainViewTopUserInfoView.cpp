// See CVMainViewTopUserInfoView.h.
#include "CVMainViewTopUserInfoView.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/AvatarLoader.h"
#include "Common/ElidedLabel.h"
#include "Common/LeftClick.h"
#include "Common/UiHelpers.h"
#include "Main/Login/Windows/LoginWindowController.h"

#include <QFontMetrics>
#include <QLabel>

// Places a 32-pixel avatar beside a one-line title and fills both from the sign-in state in the
// shared app context. The constructor calls updateUserInfo() once; nothing here listens for later
// changes, so a caller has to call it again after a sign-in or sign-out. The size hints follow the
// title's text, and resizeEvent() lays out the two labels by hand. A click reads the state afresh
// to choose between the signal and the login window.
CVMainViewTopUserInfoView::CVMainViewTopUserInfoView(AppContext& context, QWidget* parent)
    : QWidget(parent), m_ctx(context), m_iconImageView(new QLabel(this)),
      m_titleLabel(new ElidedLabel(tr("登录/注册"), this))
{
    setObjectName(QStringLiteral("CVMainViewTopUserInfoView"));
    m_iconImageView->setFixedSize(32, 32);
    m_iconImageView->setObjectName(QStringLiteral("icon_mainViewController_top_userIcon_default"));
    m_iconImageView->setPixmap(
        Ui::pixmap(QStringLiteral("icon_mainViewController_top_userIcon_default"), QSize(32, 32)));
    m_iconImageView->setStyleSheet(QStringLiteral("border-radius: 16px;"));
    QFont font = m_titleLabel->font();
    font.setPixelSize(12);
    m_titleLabel->setFont(font);
    m_titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTitleAlpha(0.8);
    updateUserInfo();
    Ui::onLeftClick(this, [this]() { clicked(); });
}

void CVMainViewTopUserInfoView::setTitleAlpha(double alpha)
{
    // Each call replaces the label's whole style sheet, so the transparent background has to be
    // repeated along with the colour.
    m_titleLabel->setStyleSheet(QStringLiteral("background: transparent; color: rgba(255,255,255,%1);").arg(alpha));
}

void CVMainViewTopUserInfoView::updateUserInfo()
{
    const CVUserState& user = m_ctx.userState;
    // Past this branch userInfo is read without a test whenever expandInfo is empty, so the code
    // relies on a signed-in state carrying it.
    if (!user.isSignedIn()) {
        m_titleLabel->setFullText(tr("登录/注册"));
        // The new text changes sizeHint(); without this call a parent layout would keep the width
        // it worked out for the old title.
        updateGeometry();
        AvatarLoader::load(m_ctx, m_iconImageView, QString(), QStringLiteral("icon_user_avatar_default"));
        m_iconImageView->setStyleSheet(QStringLiteral("border-radius: 16px; border: 1px solid rgb(189,189,189);"));
        return;
    }
    // Signed in, the title names the user: the nickname when there is expand info, else the account.
    m_titleLabel->setFullText(user.expandInfo ? user.expandInfo->nickname : user.userInfo->member_name);
    updateGeometry();
    // Replacing the style sheet also removes the grey border that the signed-out branch sets.
    m_iconImageView->setStyleSheet(QStringLiteral("border-radius: 16px;"));
    AvatarLoader::load(m_ctx, m_iconImageView, user.expandInfo ? user.expandInfo->icon_url : QString(),
                       QStringLiteral("icon_user_avatar_default"));
}

int CVMainViewTopUserInfoView::titleWidth() const
{
    // Must stay the same 12-pixel font the constructor gives the label, or the width asked for no
    // longer fits the text drawn.
    QFont font;
    font.setPixelSize(12);
    // Text 50 pixels wide asks for 90; resizeEvent() then leaves the title 90 - 36 = 54, which is
    // 4 to spare.
    return QFontMetrics(font).horizontalAdvance(m_titleLabel->fullText()) + 32 + 8;
}

QSize CVMainViewTopUserInfoView::sizeHint() const
{
    return {titleWidth(), 32};
}

QSize CVMainViewTopUserInfoView::minimumSizeHint() const
{
    return {32 + 4 + m_titleLabel->minimumSizeHint().width(), 32};
}

void CVMainViewTopUserInfoView::clicked()
{
    if (m_ctx.userState.isSignedIn()) {
        emit userCenterRequested();
    } else {
        LoginWindowController::showLogin(m_ctx);
    }
}

void CVMainViewTopUserInfoView::enterEvent(QEnterEvent*)
{
    if (Ui::inActiveWindow(this)) {
        setTitleAlpha(1.0);
    }
}

void CVMainViewTopUserInfoView::leaveEvent(QEvent*)
{
    setTitleAlpha(0.8);
}

void CVMainViewTopUserInfoView::resizeEvent(QResizeEvent*)
{
    m_iconImageView->move(0, (height() - 32) / 2);
    // Below a width of 36 the subtraction turns negative, so the title gets width 0 instead.
    m_titleLabel->setGeometry(32 + 4, 0, std::max(0, width() - 36), height());
}
