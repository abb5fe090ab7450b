// See FeedBackGameWindowController.h.
#include "FeedBackGameWindowController.h"

#include "Common/HoverStyleButton.h"
#include "Common/KVProgressHUD.h"
#include "Common/WJToastView.h"
#include "Common/WindowDrag.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameScreens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Shows a frameless dialog with one text field and posts its text as a request for a game.
// showModal() checks the sign-in, creates the dialog and records it in g_current. submit() turns
// away an empty field, covers the panel with a loading indicator and sends the request; the answer
// either closes the dialog or leaves it open for another try. The dialog deletes itself once
// closed, so both g_current and the answer's handler hold it through a QPointer, which turns null
// by then.
QPointer<FeedBackGameWindowController> g_current;
}

// Members are initialised in the order the class declares them. m_bgView has to come before the
// views that take it as parent, and m_inputBgView before the text field inside it.
FeedBackGameWindowController::FeedBackGameWindowController(GameScreens& screens)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_screens(screens), m_bgView(new QWidget(this)),
      m_inputBgView(new QWidget(m_bgView)), m_inputFiled(new QLineEdit(m_inputBgView)),
      m_feedbackBtn(new KVHoverButton(m_bgView)), m_closeBtn(new KVHoverButton(m_bgView))
{
    // Closing also destroys the window, so a pointer from showModal() must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("游戏申请"));
    // A clear window: only the rounded panel is drawn, and dragging it moves the window.
    setAttribute(Qt::WA_TranslucentBackground);
    Ui::enableBackgroundDrag(this);
    m_bgView->setObjectName(QStringLiteral("bgView"));
    ViewStyle::setBox(m_bgView, ViewStyle::hex("#242729"), 20);

    m_inputBgView->setObjectName(QStringLiteral("inputBgView"));
    ViewStyle::setBox(m_inputBgView, ViewStyle::hex("#FFFFFF", 0.1), 10);
    m_inputBgView->setFixedHeight(44);
    ViewStyle::styleInputField(m_inputFiled, QStringLiteral("请输入游戏全称"));
    auto* inputRow = new QHBoxLayout(m_inputBgView);
    inputRow->setContentsMargins(14, 0, 14, 0);
    inputRow->addWidget(m_inputFiled);

    m_feedbackBtn->setObjectName(QStringLiteral("feedbackBtn"));
    m_feedbackBtn->setText(QStringLiteral("提交"));
    m_feedbackBtn->setFixedSize(160, 40);
    m_feedbackBtn->setCornerRadius(20);
    m_feedbackBtn->normalBackColor = ViewStyle::hex("#03B78E");
    m_feedbackBtn->hoverBackColor = ViewStyle::hex("#22D6AA");
    // Puts the button in its normal colour from the start, before the pointer has ever entered it.
    m_feedbackBtn->setBackgroundColor(m_feedbackBtn->normalBackColor);
    ViewStyle::setPixelFont(m_feedbackBtn, 14);

    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    ViewStyle::setHoverImages(m_closeBtn, QStringLiteral("icon_game_feedback_close"),
                              QStringLiteral("btn_realName_alertWindow_close_hover"), 20, 24);

    auto* title = new QLabel(QStringLiteral("游戏申请"), m_bgView);
    ViewStyle::setTextColor(title, Qt::white);
    ViewStyle::setPixelFont(title, 16, QFont::Medium);

    auto* head = new QHBoxLayout;
    head->addWidget(title);
    head->addStretch();
    head->addWidget(m_closeBtn, 0, Qt::AlignTop);
    auto* panel = new QVBoxLayout(m_bgView);
    // The right margin is only 16, which lets the close button sit nearer the edge. The input
    // column adds 8 of its own, so the field is inset by 24 on both sides and is 400 - 24 - 16 - 8
    // = 352 wide.
    panel->setContentsMargins(24, 16, 16, 24);
    panel->addLayout(head);
    panel->addSpacing(16);
    auto* inputColumn = new QVBoxLayout;
    inputColumn->setContentsMargins(0, 0, 8, 0);
    inputColumn->addWidget(m_inputBgView);
    panel->addLayout(inputColumn);
    panel->addSpacing(24);
    panel->addWidget(m_feedbackBtn, 0, Qt::AlignHCenter);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_bgView);
    // As high as its views need at its width, and kept at that size: its views are placed for it.
    setFixedWidth(400);
    // Polishing applies style and fonts first, so that adjustSize() measures the final look. The
    // width is already set, which leaves only the height to be found.
    ensurePolished();
    adjustSize();
    setFixedSize(size());

    connect(m_feedbackBtn, &QPushButton::clicked, this, &FeedBackGameWindowController::submit);
    connect(m_closeBtn, &QPushButton::clicked, this, &QDialog::close);
}

// Returns at once, since the window is shown and not run as a nested event loop. The result is
// null when the user is not signed in; otherwise the window has no parent and lives until it is
// closed.
FeedBackGameWindowController* FeedBackGameWindowController::showModal(GameScreens& screens)
{
    if (!screens.isSignedIn()) {
        screens.showLogin();
        return nullptr;
    }
    auto* window = new FeedBackGameWindowController(screens);
    g_current = window;
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    return window;
}

FeedBackGameWindowController* FeedBackGameWindowController::current()
{
    return g_current;
}

void FeedBackGameWindowController::submit()
{
    const QString text = m_inputFiled->text();
    // Nothing is sent for an empty field; the window stays open with the hint over its panel.
    if (text.isEmpty()) {
        WJToastView::show(QStringLiteral("请输入游戏名"), {}, Qt::white, m_bgView, 2.0);
        return;
    }
    KVProgressHUD::showLoading(QStringLiteral("提交中..."), m_bgView);
    QPointer<FeedBackGameWindowController> guard(this);
    // Held apart from the window because the report below is sent after close(). The GameScreens
    // object therefore has to outlive the request.
    GameScreens* screens = &m_screens;
    m_screens.app.network.request(
        HttpMethod::Post, m_screens.app.config.apiUrl(QStringLiteral("/api/common_bll/v1/game_apply")),
        {{QStringLiteral("apply_content"), text}, {QStringLiteral("app_type"), QStringLiteral("mac")}}, {},
        [guard, screens](const ApiResponse& response) {
            // The user may have closed the window while the request was under way. The answer then
            // has no panel to act on and is dropped, without a message or a report.
            if (!guard) {
                return;
            }
            // Comes before the outcome is looked at, so the indicator goes away on failure as well
            // as on success.
            KVProgressHUD::dismissOver(guard->m_bgView);
            if (!response.success) {
                WJToastView::show(QStringLiteral("提交失败，请稍后再试"), {}, Qt::white, guard->m_bgView, 2.0);
                return;
            }
            guard->close();
            // Shown without a host view, unlike the messages above, because the panel has just
            // been closed.
            WJToastView::show(QStringLiteral("提交成功"));
            screens->app.reports.reportActionEvent(QStringLiteral("allgame_gameapply_success"));
        });
}
