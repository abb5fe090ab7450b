// See AppUpdateWindowController.h.
#include "AppUpdateWindowController.h"

#include "Common/AppImages.h"
#include "Common/ElidedLabel.h"
#include "Common/HoverStyleButton.h"
#include "Common/OverlayScroller.h"
#include "Common/UiHelpers.h"
#include "Common/WindowDrag.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

// Builds the update dialog from one version record and decides how it may be left. The update
// button hands the download link to the desktop and keeps the dialog open. Skip and close both
// call close(), whose close event QDialog turns into reject(); Escape arrives there too. reject()
// is therefore the one place where a forced update (constraint set) quits the app instead of
// dismissing the dialog, and a new way out should also go through it.
Q_LOGGING_CATEGORY(lcUpdate, "corvane.update")

AppUpdateWindowController::AppUpdateWindowController(const AppVersionInfo& info, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_versionInfo(info), m_mainBackView(new QWidget(this)),
      m_versionLabel(new ElidedLabel(QStringLiteral("v") + info.app_version, m_mainBackView)),
      m_updateBtn(new CVHoverButton(m_mainBackView)), m_skipBtn(new CVHoverButton(m_mainBackView)),
      m_closeBtn(new CVHoverButton(m_mainBackView)), m_updateInfoView(new QTextEdit(m_mainBackView))
{
    setObjectName(QStringLiteral("AppUpdateWindowController"));
    // A clear window moved by its background; the rounded panel paints the dark ground.
    setAttribute(Qt::WA_TranslucentBackground);
    Ui::enableBackgroundDrag(this);
    // The name is what the style's selector matches, so the dark ground and the rounding apply to
    // this panel and not to the widgets inside it.
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setAttribute(Qt::WA_StyledBackground);
    m_mainBackView->setStyleSheet(QStringLiteral("#mainBackView { background: rgb(36,39,41); border-radius: 16px; }"));

    auto* title = Ui::makeTitleLabel(tr("发现新版本"), 18, m_mainBackView);
    QFont versionFont = m_versionLabel->font();
    versionFont.setPixelSize(14);
    m_versionLabel->setFont(versionFont);
    m_versionLabel->setStyleSheet(QStringLiteral("background: transparent; color: rgb(49,217,172);"));

    Ui::makeImageButton(m_closeBtn, QStringLiteral("btn_realName_alertWindow_close"),
                        QStringLiteral("btn_realName_alertWindow_close_hover"), QSize(20, 20));
    m_closeBtn->setFixedSize(24, 24);
    m_closeBtn->setToolTip(tr("关闭"));

    QFont buttonFont = font();
    buttonFont.setPixelSize(14);
    // Both states carry the same text and colour, so hovering changes only the background.
    m_updateBtn->setNormalTitle({tr("立即更新"), buttonFont, Qt::white, false});
    m_updateBtn->setHoverTitle({tr("立即更新"), buttonFont, Qt::white, false});
    m_updateBtn->setNormalBackground(Ui::rgb(3, 183, 142));
    m_updateBtn->setHoverBackground(Ui::rgb(34, 214, 170));
    m_updateBtn->setCornerRadius(20);
    m_updateBtn->setFixedSize(140, 40);
    m_skipBtn->setNormalTitle({tr("跳过"), buttonFont, Ui::rgb(255, 255, 255, 0.8), false});
    m_skipBtn->setHoverTitle({tr("跳过"), buttonFont, Qt::white, false});
    m_skipBtn->setNormalBackground(Qt::transparent);
    m_skipBtn->setHoverBackground(Ui::rgb(255, 255, 255, 0.05));
    m_skipBtn->normalBoardColor = Ui::rgb(255, 255, 255, 0.4);
    m_skipBtn->hoverBoardColor = Ui::rgb(255, 255, 255, 0.6);
    // Reads the optional colour set just above, so it must come after that assignment.
    m_skipBtn->setBorder(1, *m_skipBtn->normalBoardColor);
    m_skipBtn->setCornerRadius(20);
    m_skipBtn->setFixedSize(140, 40);

    m_updateInfoView->setReadOnly(true);
    m_updateInfoView->setFrameShape(QFrame::NoFrame);
    OverlayScroller::attach(m_updateInfoView);
    QFont infoFont = m_updateInfoView->font();
    infoFont.setPixelSize(14);
    infoFont.setWeight(QFont::Normal);
    m_updateInfoView->setFont(infoFont);
    m_updateInfoView->setStyleSheet(
        QStringLiteral("QTextEdit { color: rgba(255,255,255,0.6); background: transparent; }"));
    // The text is painted on the viewport, a separate widget; if it filled its own background, it
    // would cover the panel's dark ground.
    m_updateInfoView->viewport()->setAutoFillBackground(false);
    // Taken as plain text, so markup in the log shows as typed. It must be in place before the
    // spacing is merged below, because the selection covers only the lines present at that moment.
    m_updateInfoView->setPlainText(info.update_log);
    // 8 points between lines.
    QTextCursor cursor(m_updateInfoView->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat spacing;
    spacing.setLineHeight(8, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(spacing);
    // A forced update offers no skipping; the close button stays, but there it leads to quitting
    // the app.
    m_skipBtn->setVisible(!info.constraint);

    auto* layout = new QVBoxLayout(m_mainBackView);
    // The right margin is only 16 so that the close button can sit near the corner; the body adds
    // 12 of its own, which puts its content 28 from both sides.
    layout->setContentsMargins(28, 16, 16, 28);
    auto* head = new QHBoxLayout();
    head->addStretch();
    head->addWidget(m_closeBtn);
    layout->addLayout(head);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(0, 0, 12, 0);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    titleRow->addWidget(title);
    titleRow->addWidget(m_versionLabel, 1, Qt::AlignBottom); // a longer version ends in "…"

    body->addLayout(titleRow);
    body->addSpacing(12);
    // The only stretching item in the body: the log takes the height the title and buttons leave,
    // and a longer one scrolls.
    body->addWidget(m_updateInfoView, 1);
    body->addSpacing(20);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(16);
    // The stretches on both sides centre the buttons. The body is 440 - 28 - 28 = 384 wide and the
    // pair takes 140 + 16 + 140 = 296, leaving 44 at each end; with the skip button hidden, the
    // update button is centred alone.
    buttons->addStretch();
    buttons->addWidget(m_skipBtn);
    buttons->addWidget(m_updateBtn);
    buttons->addStretch();
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_mainBackView);
    setFixedSize(440, 320); // its views are placed for this size
    connect(m_updateBtn, &QPushButton::clicked, this, &AppUpdateWindowController::updateAction);
    connect(m_skipBtn, &QPushButton::clicked, this, &AppUpdateWindowController::skipAction);
    connect(m_closeBtn, &QPushButton::clicked, this, &AppUpdateWindowController::closeAction);
}

// Neither path closes the dialog, so the button can be pressed again after the link was opened or
// refused.
void AppUpdateWindowController::updateAction()
{
    // Only a web link: the link comes from the network, and a file or script link must not be
    // handed to the desktop to open.
    if (!isOpenableUpdateLink(m_versionInfo.install_file_link)) {
        // The message leaves out the link itself.
        qCWarning(lcUpdate) << "not opening a download link that is not a web address";
        return;
    }
    Ui::openUrl(QUrl(m_versionInfo.install_file_link));
}

// Stores nothing about the skipped version; it only dismisses the dialog.
void AppUpdateWindowController::skipAction()
{
    close();
}

void AppUpdateWindowController::closeAction()
{
    close();
}

void AppUpdateWindowController::reject()
{
    // Every way out of the window comes here (the dialog's close event rejects it); a forced
    // update leaves the window up while the app quits.
    if (m_versionInfo.constraint) {
        Ui::quitApp();
        return;
    }
    QDialog::reject();
}
