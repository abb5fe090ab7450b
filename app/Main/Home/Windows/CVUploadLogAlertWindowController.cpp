// See CVUploadLogAlertWindowController.h.
#include "CVUploadLogAlertWindowController.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/CustomerServerWindowController.h"
#include "Common/HoverStyleButton.h"
#include "Common/KVProgressHUD.h"
#include "Common/KeyboardAccess.h"
#include "Common/SharedWindow.h"
#include "Common/UiHelpers.h"
#include "Common/WindowDrag.h"
#include "Main/Home/Views/KVUploadLogSwitchView.h"

#include <QLabel>
#include <QPushButton>

// Shows the switch for recording the app log and a button that uploads the stored lines. The
// switch and a finished upload both go through setRecording(), which sets the recorder and the
// button together, so uploading is offered only while recording is on. A click starts the upload
// of the normal lines, and its callback ends the loading view, reports the result and, on success,
// turns recording off. VPN lines go out in a second upload whose result is not shown. The callback
// uses the window's views when the answer comes, so the window has to outlive the upload.
CVUploadLogAlertWindowController& CVUploadLogAlertWindowController::shared(AppContext& context)
{
    return sharedWindow<CVUploadLogAlertWindowController>(context);
}

CVUploadLogAlertWindowController::CVUploadLogAlertWindowController(AppContext& context)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_ctx(context), m_mainBackView(new QWidget(this)),
      m_uploadButton(new QPushButton(tr("上传日志"), m_mainBackView)), m_closeButton(new CVHoverButton(m_mainBackView)),
      m_switchButton(new KVUploadLogSwitchView(m_mainBackView))
{
    setObjectName(QStringLiteral("CVUploadLogAlertWindowController"));
    // The window itself stays clear, so what is behind it shows outside the panel's round corners.
    setAttribute(Qt::WA_TranslucentBackground);
    Ui::enableBackgroundDrag(this);
    setFixedSize(400, 260); // its views are placed for this size
    m_mainBackView->setObjectName(QStringLiteral("mainBackView"));
    m_mainBackView->setAttribute(Qt::WA_StyledBackground);
    m_mainBackView->setGeometry(0, 0, 400, 260);
    m_mainBackView->setStyleSheet(QStringLiteral("#mainBackView { background: rgb(36,39,41); border-radius: 16px; }"));
    auto* title = Ui::makeTitleLabel(tr("日志上传"), 18, m_mainBackView);
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(40, 32, 400 - 80, 26);
    auto* hint = new QLabel(tr("开启日志记录后重现问题，再上传日志"), m_mainBackView);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(13);
    hint->setFont(hintFont);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("background: transparent; color: rgba(255,255,255,0.6);"));
    hint->setGeometry(24, 70, 400 - 48, 20);
    QFont buttonFont = m_uploadButton->font();
    buttonFont.setPixelSize(14);
    m_uploadButton->setFont(buttonFont);
    m_uploadButton->setCursor(Qt::PointingHandCursor);
    m_uploadButton->setStyleSheet(
        QStringLiteral("QPushButton { background: rgb(3,183,142); border: none; border-radius: 20px; color: white; }"
                       "QPushButton:hover { background: rgb(34,214,170); }"
                       "QPushButton:disabled { background: rgba(3,183,142,0.4); color: rgba(255,255,255,0.5); }"));
    m_uploadButton->setGeometry(100, 190, 200, 40);
    m_closeButton->setObjectName(QStringLiteral("btn_realName_alertWindow_close"));
    Ui::makeImageButton(m_closeButton, QStringLiteral("btn_realName_alertWindow_close"),
                        QStringLiteral("btn_realName_alertWindow_close_hover"), QSize(20, 20));
    m_closeButton->setToolTip(tr("关闭"));
    m_closeButton->setGeometry(400 - 16 - 24, 16, 24, 24);
    // Centred across the window at x = (400 - 40) / 2 = 180. At y = 130 + 20 - 11 = 139 the
    // 22-high switch has its middle at 150, 20 below the window's middle.
    m_switchButton->setGeometry((400 - 40) / 2, 260 / 2 + 20 - 11, 40, 22);
    // Recording may already be on when the window is built, so the button starts from the
    // recorder's state and not from a fixed value.
    m_uploadButton->setEnabled(m_ctx.macLog.recordingLog());
    m_switchButton->switchChangeBlock = [this](bool on) { setRecording(on); };
    connect(m_uploadButton, &QPushButton::clicked, this, &CVUploadLogAlertWindowController::uploadButtonClicked);
    // The shared instance and its switch stay; closing only hides the window.
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    // Escape clicks the close button rather than closing directly, so both ways out take the same
    // path.
    Keyboard::closeOnEscape(this, [this]() { m_closeButton->click(); });
}

void CVUploadLogAlertWindowController::showWindow()
{
    show();
    raise();
}

// Recorder and button change together here; setting one without the other would offer an upload
// while nothing is recorded, or refuse it while lines are.
void CVUploadLogAlertWindowController::setRecording(bool on)
{
    m_ctx.macLog.setRecordingLog(on);
    m_uploadButton->setEnabled(on);
}

void CVUploadLogAlertWindowController::uploadButtonClicked()
{
    KVProgressHUD::showLoading(tr("上传中"), m_mainBackView);
    // The return value tells at once whether an upload began, while the callback brings the
    // server's answer.
    const bool started = m_ctx.macLog.uploadStoredLogs(KVMacLogType::normal, [this](bool success,
                                                                                    const QString& message) {
        KVProgressHUD::dismissOver(m_mainBackView);
        // A failure leaves the switch, the recording and the button as they are, so the user can
        // try again at once.
        if (!success) {
            KVProgressHUD::showError(message, m_mainBackView);
            emit uploadFinished(false);
            return;
        }
        // The switch is drawn off, and recording really stops with it: a switch that shows off
        // while lines are still recorded would mislead the user about what is being logged.
        m_switchButton->setOpen(false);
        // This disables the upload button too, so a further upload needs recording switched on
        // again.
        setRecording(false);
        CVCustomerIconTitleAlertWindow::show(
            tr("日志上传成功"), QStringLiteral("image_uploadLogAlert_success_tip"),
            tr("日志上传成功，如有问题请联系客服处理"), true, {tr("稍后处理"), tr("立即联系")},
            {CVCustomerIconTitleAlertWindow::ButtonType::normal, CVCustomerIconTitleAlertWindow::ButtonType::highlight},
            false, {}, [this]() { CustomerServerWindowController::shared(m_ctx).showWindow(); });
        // Sent last, so an observer finds recording already off.
        emit uploadFinished(true);
    });
    if (!started) {
        KVProgressHUD::dismissView();
        KVProgressHUD::showError(tr("暂无日志"), m_mainBackView);
    }
    // Runs whether or not the normal upload began. It passes no callback, so uploadFinished speaks
    // for the normal lines alone.
    if (m_ctx.macLog.fetchLogs(KVMacLogType::vpn)) {
        m_ctx.macLog.uploadStoredLogs(KVMacLogType::vpn);
    }
}
