// See PersanalCenterMainViewController.h.
#include "PersanalCenterMainViewController.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/AvatarLoader.h"
#include "Common/CVHoverButton.h"
#include "Common/ElidedLabel.h"
#include "Common/KVCustomHoverView.h"
#include "Common/LeftClick.h"
#include "Common/UiHelpers.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Main/PersonalCenter/Windows/CVRealNameVerifiedWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Shows the account card: avatar, name and real-name badge, a change-password row, the agreement
// link and a button that signs in or out. setupUI() builds the views once and connects their
// clicks, and refreshUI() fills in what depends on the user, reading the shared user state afresh
// each time. It runs once at the end of construction and then on each LoginStateChange or
// UserInfoUpdate notification. The click handlers change no view themselves: they open a window or
// page or sign the user out, and the card follows when a notification is posted.
PersanalCenterMainViewController::PersanalCenterMainViewController(AppContext& context, QWidget* parent)
    : QWidget(parent), m_ctx(context), m_mainBackView(new QWidget(this)), m_topLoginView(new QWidget(m_mainBackView)),
      m_topNoLoginView(new QWidget(m_mainBackView)), m_userAvatorImageView(new QLabel(m_mainBackView)),
      m_userNameLabel(new ElidedLabel(m_topLoginView)), m_realNameLabel(new QLabel(m_topLoginView)),
      m_loginButton(new CVHoverButton(m_mainBackView)), m_userAgreementButtton(new CVHoverButton(m_mainBackView)),
      m_changePWDBackView(new KVCustomHoverView(m_mainBackView)), m_changePwdImageView(new QLabel(m_changePWDBackView)),
      m_changePwdLabel(new QLabel(tr("修改密码"), m_changePWDBackView))
{
    setObjectName(QStringLiteral("PersanalCenterMainViewController"));
    setupUI();
    // With this view as the context object, Qt drops the connection when the view is destroyed, so
    // the lambda cannot run on a deleted view.
    connect(&m_ctx.center, &NotificationCenter::posted, this, [this](const QString& name, const QVariant&) {
        if (name == Notification::LoginStateChange || name == Notification::UserInfoUpdate) {
            refreshUI();
        }
    });
    // Notifications report changes only, so the state that already holds has to be drawn once
    // here.
    refreshUI();
}

namespace {

// Works on a copy of the base font, so the family and other traits stay and only size and weight
// change.
QFont pixelFont(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Gives white text of the given strength, and returns the label so that it can be styled and added
// to a layout in one expression.
QLabel* styleLabel(QLabel* label, const QFont& font, double alpha)
{
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("background: transparent; color: %1;").arg(Ui::cssColor(Ui::rgb(255, 255, 255, alpha))));
    return label;
}

} // namespace

// Sets up what is the same in both states. The login button's title and the badge's text, width
// and colours are left to refreshUI(), which therefore has to run afterwards.
void PersanalCenterMainViewController::setupUI()
{
    // As the other screens: no ground of its own in the main window's content area (whose gradient
    // shows around the card), the dark page colour as a window of its own.
    ViewStyle::setDarkPage(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addWidget(m_mainBackView);
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setAttribute(Qt::WA_StyledBackground);
    m_mainBackView->setStyleSheet(
        QStringLiteral("#mainBackView { background: rgba(255,255,255,0.06); border-radius: 24px; }"));
    auto* layout = new QVBoxLayout(m_mainBackView);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(0);

    // The header: the avatar, then either the name with its real-name badge or "未登录".
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    m_userAvatorImageView->setFixedSize(34, 34);
    m_userAvatorImageView->setStyleSheet(QStringLiteral("background: transparent; border-radius: 17px;"));
    header->addWidget(m_userAvatorImageView);
    auto* signedIn = new QHBoxLayout(m_topLoginView);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->setSpacing(10);
    styleLabel(m_userNameLabel, pixelFont(font(), 18, QFont::DemiBold), 1.0);
    signedIn->addWidget(m_userNameLabel);
    m_realNameLabel->setFont(pixelFont(font(), 12));
    // The height of 20 belongs to the 10 px radius in refreshUI(): half the height gives the badge
    // fully round ends.
    m_realNameLabel->setFixedHeight(20);
    m_realNameLabel->setAlignment(Qt::AlignCenter);
    m_realNameLabel->setCursor(Qt::PointingHandCursor);
    signedIn->addWidget(m_realNameLabel);
    signedIn->addStretch();
    // A QLabel has no clicked signal, so the helper supplies the click.
    Ui::onLeftClick(m_realNameLabel, [this]() { realNameButtonClicked(); });
    auto* signedOut = new QHBoxLayout(m_topNoLoginView);
    signedOut->setContentsMargins(0, 0, 0, 0);
    signedOut->addWidget(styleLabel(new QLabel(tr("未登录"), m_topNoLoginView), pixelFont(font(), 18), 0.8));
    signedOut->addStretch();
    // Both views get the rest of the header, but a hidden widget takes no room in a layout.
    // refreshUI() shows exactly one of them, and that one fills the space beside the avatar.
    header->addWidget(m_topLoginView, 1);
    header->addWidget(m_topNoLoginView, 1);
    layout->addLayout(header);
    layout->addSpacing(28);

    // The change-password row: its picture follows the pointer.
    auto* row = new QHBoxLayout(m_changePWDBackView);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_changePWDBackView->setCursor(Qt::PointingHandCursor);
    m_changePWDBackView->setFixedHeight(24);
    m_changePwdImageView->setFixedSize(16, 16);
    m_changePwdImageView->setStyleSheet(QStringLiteral("background: transparent;"));
    styleLabel(m_changePwdLabel, pixelFont(font(), 14), 0.8);
    row->addWidget(m_changePwdImageView);
    row->addWidget(m_changePwdLabel);
    row->addStretch();
    // Sets the first picture; the hover callback brings one only when the pointer state changes.
    setChangePwdHovered(false);
    m_changePWDBackView->hoverStateChanged = [this](bool hovered) { setChangePwdHovered(hovered); };
    connect(m_changePWDBackView, &KVCustomHoverView::clicked, this,
            &PersanalCenterMainViewController::changePwdClicked);
    layout->addWidget(m_changePWDBackView);
    // Takes up the spare height, which keeps the agreement link and the login button at the bottom
    // of the card.
    layout->addStretch();

    const QFont font14 = pixelFont(font(), 14);
    m_userAgreementButtton->normalBackColor = QColor(Qt::transparent);
    m_userAgreementButtton->hoverBackColor = QColor(Qt::transparent);
    m_userAgreementButtton->setBackgroundColor(QColor(Qt::transparent));
    m_userAgreementButtton->setNormalTitle({tr("用户协议"), font14, QColor(255, 255, 255, int(0.8 * 255)), false});
    m_userAgreementButtton->setHoverTitle({tr("用户协议"), font14, Qt::white, false});
    m_userAgreementButtton->setFixedSize(80, 24);
    connect(m_userAgreementButtton, &QPushButton::clicked, this,
            &PersanalCenterMainViewController::userAgreementButtonClicked);

    m_loginButton->setNormalBackground(Ui::rgb(3, 183, 142, 0.8));
    m_loginButton->setHoverBackground(Ui::rgb(3, 183, 142, 1.0));
    m_loginButton->setCornerRadius(10);
    m_loginButton->setFixedSize(200, 40);
    connect(m_loginButton, &QPushButton::clicked, this, &PersanalCenterMainViewController::loginButtonClicked);

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(m_userAgreementButtton, 0, Qt::AlignVCenter);
    bottom->addStretch();
    bottom->addWidget(m_loginButton);
    layout->addLayout(bottom);
}

// The object name changes along with the picture, so it tells which of the two is showing, and a
// style rule or lookup by a fixed name would not hold.
void PersanalCenterMainViewController::setChangePwdHovered(bool hovered)
{
    const QString name = hovered ? QStringLiteral("image_personalCenter_changePwd_horver")
                                 : QStringLiteral("image_personalCenter_changePwd_normal");
    m_changePwdImageView->setObjectName(name);
    m_changePwdImageView->setPixmap(Ui::pixmap(name, QSize(16, 16)));
}

// Can be called any number of times, since it overwrites texts and styles and toggles visibility
// without creating views. The signed-out branch returns early and leaves the old name and badge in
// place, hidden with their parent view.
void PersanalCenterMainViewController::refreshUI()
{
    const CVUserState& user = m_ctx.userState;
    QFont font = m_loginButton->font();
    font.setPixelSize(14);
    if (!user.isSignedIn()) {
        AvatarLoader::load(m_ctx, m_userAvatorImageView, QString(), QStringLiteral("icon_user_avatar_default"));
        m_topNoLoginView->show();
        m_topLoginView->hide();
        m_loginButton->setNormalTitle({tr("登录"), font, Qt::white, false});
        return;
    }
    AvatarLoader::load(m_ctx, m_userAvatorImageView, user.expandInfo ? user.expandInfo->icon_url : QString(),
                       QStringLiteral("icon_user_avatar_default"));
    m_topNoLoginView->hide();
    m_topLoginView->show();
    // The nickname is used once the expanded info is there, and the member name until then. That
    // fallback reads userInfo without a test, so it relies on userInfo being set whenever
    // isSignedIn() is true.
    m_userNameLabel->setFullText(user.expandInfo ? user.expandInfo->nickname : user.userInfo->member_name);
    // Real-name info that is absent counts as not verified, so the badge is then red and invites a
    // click.
    const bool verified = user.realNameInfo && user.realNameInfo->certificated;
    const QColor color = verified ? Ui::rgb(3, 183, 142) : Ui::rgb(255, 91, 91);
    m_realNameLabel->setText(verified ? tr("已实名") : tr("未实名认证 >"));
    // The fixed widths are chosen for these two texts, so a changed or translated text needs its
    // width checked.
    m_realNameLabel->setFixedWidth(verified ? 54 : 93);
    m_realNameLabel->setStyleSheet(
        QStringLiteral("border: 1px solid %1; color: %1; border-radius: 10px;").arg(Ui::cssColor(color)));
    m_loginButton->setNormalTitle({tr("退出登录"), font, Qt::white, false});
}

// The state is tested again at the click, because the badge keeps its handler and hand cursor when
// the user is already verified. In that case the click does nothing.
void PersanalCenterMainViewController::realNameButtonClicked()
{
    const CVUserState& user = m_ctx.userState;
    if (!user.isSignedIn() || (user.realNameInfo && user.realNameInfo->certificated)) {
        return;
    }
    CVRealNameVerifiedWindowController::show(m_ctx);
}

void PersanalCenterMainViewController::changePwdClicked()
{
    const QUrl url(m_ctx.config.website);
    // A setting without a scheme can still parse as a valid relative URL, so isValid() alone would
    // let it through. Such a value makes the click do nothing.
    if (url.isValid() && !url.scheme().isEmpty()) {
        Ui::openUrl(url);
    }
}

// One button does both jobs. It chooses by the same isSignedIn() test that gives it its title in
// refreshUI(), but reads the state at the moment of the click.
void PersanalCenterMainViewController::loginButtonClicked()
{
    if (m_ctx.userState.isSignedIn()) {
        // The service is told, but the local sign-out does not wait for its answer.
        m_ctx.network.request(HttpMethod::Post, m_ctx.config.apiUrl(QStringLiteral("/api/common_bll/v1/action/logout")),
                              {}, {}, {});
        m_ctx.users.logout();
        return;
    }
    // showLogin() opens nothing while a sign-in session is set, so repeated clicks do not stack up
    // windows.
    LoginWindowController::showLogin(m_ctx);
}

void PersanalCenterMainViewController::userAgreementButtonClicked()
{
    // The path is appended as it stands, so agreementsHost has to bring its own scheme and end
    // without a slash.
    Ui::openUrl(QUrl(m_ctx.config.agreementsHost + QStringLiteral("/member-agr")));
}
