// See AppUpdateWindowController.h.
#include "AppUpdateWindowController.h"

#include "Common/UiHelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcUpdate, "corvane.update")

AppUpdateWindowController::AppUpdateWindowController(const AppVersionInfo& info, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_versionInfo(info),
      m_versionLabel(new QLabel(QStringLiteral("v") + info.app_version, this)),
      m_updateBtn(new QPushButton(tr("立即更新"), this)), m_skipBtn(new QPushButton(tr("跳过"), this)),
      m_closeBtn(new QPushButton(QStringLiteral("×"), this)), m_updateInfoView(new QTextEdit(this))
{
    setObjectName(QStringLiteral("AppUpdateWindowController"));
    setStyleSheet(QStringLiteral("#AppUpdateWindowController { background: rgb(36,39,41); border-radius: 16px; }"
                                 "QLabel { color: white; }"));
    m_updateBtn->setStyleSheet(QStringLiteral("background: rgb(3,183,142); border-radius: 20px; color: white;"));
    m_skipBtn->setStyleSheet(QStringLiteral("background: transparent; border: 1px solid white; border-radius: 20px;"));
    m_updateInfoView->setReadOnly(true);
    m_updateInfoView->setPlainText(info.update_log);
    QFont font = m_updateInfoView->font();
    font.setPointSize(14);
    m_updateInfoView->setFont(font);
    m_updateInfoView->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.6); background: transparent;"));
    m_skipBtn->setVisible(!info.constraint);
    auto* layout = new QVBoxLayout(this);
    auto* head = new QHBoxLayout();
    head->addWidget(m_versionLabel);
    head->addWidget(m_closeBtn);
    layout->addLayout(head);
    layout->addWidget(m_updateInfoView);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(m_skipBtn);
    buttons->addWidget(m_updateBtn);
    layout->addLayout(buttons);
    connect(m_updateBtn, &QPushButton::clicked, this, &AppUpdateWindowController::updateAction);
    connect(m_skipBtn, &QPushButton::clicked, this, &AppUpdateWindowController::skipAction);
    connect(m_closeBtn, &QPushButton::clicked, this, &AppUpdateWindowController::closeAction);
}

void AppUpdateWindowController::updateAction()
{
    // Only an https link: the link comes from the network, and a file or script link must not be
    // handed to the desktop to open.
    if (!isOpenableUpdateLink(m_versionInfo.install_file_link)) {
        qCWarning(lcUpdate) << "not opening a download link that is not https";
        return;
    }
    Ui::openUrl(QUrl(m_versionInfo.install_file_link));
}

void AppUpdateWindowController::skipAction()
{
    close();
}

void AppUpdateWindowController::closeAction()
{
    if (m_versionInfo.constraint) {
        Ui::quitApp();
        return;
    }
    close();
}
