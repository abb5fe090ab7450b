// See PersanalCenterMainViewController.h.
#include "PersanalCenterMainViewController.h"

#include "AppContext.h"
#include "Common/AvatarLoader.h"
#include "Common/CVHoverButton.h"
#include "Common/KVCustomHoverView.h"
#include "Common/UiHelpers.h"
#include "Main/Login/Windows/LoginWindowController.h"
#include "Main/PersonalCenter/Windows/CVRealNameVerifiedWindowController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PersanalCenterMainViewController::PersanalCenterMainViewController(AppContext& context, QWidget* parent)
    : QWidget(parent), m_ctx(context), m_mainBackView(new QWidget(this)), m_topLoginView(new QWidget(m_mainBackView)),
      m_topNoLoginView(new QWidget(m_mainBackView)), m_userAvatorImageView(new QLabel(m_topLoginView)),
      m_userNameLabel(new QLabel(m_topLoginView)), m_realNameLabel(new QLabel(m_topLoginView)),
      m_loginButton(new CVHoverButton(m_mainBackView)), m_userAgreementButtton(new CVHoverButton(m_mainBackView)),
      m_changePWDBackView(new KVCustomHoverView(m_mainBackView)), m_changePwdImageView(new QLabel(m_changePWDBackView)),
      m_changePwdLabel(new QLabel(tr("修改密码"), m_changePWDBackView))
{
    setObjectName(QStringLiteral("PersanalCenterMainViewController"));
    setupUI();
    connect(&m_ctx.center, &NotificationCenter::posted, this, [this](const QString& name, const QVariant&) {
        if (name == Notification::LoginStateChange || name == Notification::UserInfoUpdate) {
            refreshUI();
        }
    });
    refreshUI();
}

void PersanalCenterMainViewController::setupUI()
{
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(m_mainBackView);
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setStyleSheet(QStringLiteral("#mainBackView { border-radius: 24px; }"));
    auto* layout = new QVBoxLayout(m_mainBackView);

    auto* signedIn = new QHBoxLayout(m_topLoginView);
    m_userAvatorImageView->setFixedSize(34, 34);
    m_userAvatorImageView->setStyleSheet(QStringLiteral("border-radius: 17px;"));
    signedIn->addWidget(m_userAvatorImageView);
    signedIn->addWidget(m_userNameLabel);
    signedIn->addWidget(m_realNameLabel);
    m_realNameLabel->installEventFilter(this); // a click on the badge
    auto* signedOut = new QHBoxLayout(m_topNoLoginView);
    signedOut->addWidget(new QLabel(tr("未登录"), m_topNoLoginView));
    layout->addWidget(m_topLoginView);
    layout->addWidget(m_topNoLoginView);

    QFont font14 = font();
    font14.setPointSize(14);
    m_userAgreementButtton->setNormalTitle({tr("用户协议"), font14, QColor(255, 255, 255, int(0.8 * 255)), false});
    m_userAgreementButtton->setHoverTitle({tr("用户协议"), font14, Qt::white, false});
    connect(m_userAgreementButtton, &QPushButton::clicked, this,
            &PersanalCenterMainViewController::userAgreementButtonClicked);

    m_loginButton->setNormalBackground(Ui::rgb(3, 183, 142, 0.8));
    m_loginButton->setHoverBackground(Ui::rgb(3, 183, 142, 1.0));
    m_loginButton->setCornerRadius(10);
    connect(m_loginButton, &QPushButton::clicked, this, &PersanalCenterMainViewController::loginButtonClicked);

    auto* row = new QHBoxLayout(m_changePWDBackView);
    m_changePwdImageView->setObjectName(QStringLiteral("image_personalCenter_changePwd_normal"));
    row->addWidget(m_changePwdImageView);
    row->addWidget(m_changePwdLabel);
    m_changePWDBackView->hoverStateChanged = [this](bool hovered) {
        m_changePwdImageView->setObjectName(hovered ? QStringLiteral("image_personalCenter_changePwd_horver")
                                                    : QStringLiteral("image_personalCenter_changePwd_normal"));
    };
    connect(m_changePWDBackView, &KVCustomHoverView::clicked, this,
            &PersanalCenterMainViewController::changePwdClicked);

    layout->addWidget(m_changePWDBackView);
    layout->addWidget(m_userAgreementButtton);
    layout->addWidget(m_loginButton);
}

bool PersanalCenterMainViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_realNameLabel && event->type() == QEvent::MouseButtonPress) {
        realNameButtonClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PersanalCenterMainViewController::refreshUI()
{
    const CVUserState& user = m_ctx.userState;
    QFont font = m_loginButton->font();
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
    m_userNameLabel->setText(user.expandInfo ? user.expandInfo->nickname : user.userInfo->member_name);
    const bool verified = user.realNameInfo && user.realNameInfo->certificated;
    const QColor color = verified ? Ui::rgb(3, 183, 142) : Ui::rgb(255, 91, 91);
    m_realNameLabel->setText(verified ? tr("已实名") : tr("未实名认证 >"));
    m_realNameLabel->setFixedWidth(verified ? 54 : 93);
    m_realNameLabel->setStyleSheet(
        QStringLiteral("border: 1px solid %1; color: %1; border-radius: 10px;").arg(Ui::cssColor(color)));
    m_loginButton->setNormalTitle({tr("退出登录"), font, Qt::white, false});
}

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
    if (url.isValid() && !url.scheme().isEmpty()) {
        Ui::openUrl(url);
    }
}

void PersanalCenterMainViewController::loginButtonClicked()
{
    if (m_ctx.userState.isSignedIn()) {
        // The service is told, but the local sign-out does not wait for its answer.
        m_ctx.network.request(HttpMethod::Post, m_ctx.config.apiUrl(QStringLiteral("/api/common_bll/v1/action/logout")),
                              {}, {}, {});
        m_ctx.users.logout();
        return;
    }
    LoginWindowController::showLogin(m_ctx);
}

void PersanalCenterMainViewController::userAgreementButtonClicked()
{
    Ui::openUrl(QUrl(m_ctx.config.agreementsHost + QStringLiteral("/member-agr")));
}
