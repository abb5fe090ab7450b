// See FeedBackGameWindowController.h.
#include "FeedBackGameWindowController.h"

#include "Common/KVProgressHUD.h"
#include "Common/WJToastView.h"
#include "Main/GameAccDetail/GameScreens.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QPointer<FeedBackGameWindowController> g_current;
}

FeedBackGameWindowController::FeedBackGameWindowController(GameScreens& screens) : m_screens(screens)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("游戏申请"));
    setStyleSheet(QStringLiteral("FeedBackGameWindowController{background:#242729;}"));
    auto* column = new QVBoxLayout(this);
    m_inputFiled = new QLineEdit(this);
    m_inputFiled->setPlaceholderText(QStringLiteral("请输入游戏全称"));
    column->addWidget(m_inputFiled);
    auto* submit = new QPushButton(QStringLiteral("提交"), this);
    submit->setStyleSheet(
        QStringLiteral("QPushButton{background:#03B78E;color:white;border-radius:20px;min-height:40px;}"
                       "QPushButton:hover{background:#22D6AA;}"));
    column->addWidget(submit);
    connect(submit, &QPushButton::clicked, this, &FeedBackGameWindowController::submit);
}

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
    if (text.isEmpty()) {
        WJToastView::show(QStringLiteral("请输入游戏名"), {}, Qt::white, this, 2.0);
        return;
    }
    KVProgressHUD::showLoading(QStringLiteral("提交中..."), this);
    QPointer<FeedBackGameWindowController> guard(this);
    GameScreens* screens = &m_screens;
    m_screens.app.network.request(
        HttpMethod::Post, m_screens.app.config.apiUrl(QStringLiteral("/api/common_bll/v1/game_apply")),
        {{QStringLiteral("apply_content"), text}, {QStringLiteral("app_type"), QStringLiteral("mac")}}, {},
        [guard, screens](const ApiResponse& response) {
            KVProgressHUD::dismissView();
            if (!guard) {
                return;
            }
            if (!response.success) {
                WJToastView::show(QStringLiteral("提交失败，请稍后再试"), {}, Qt::white, guard, 2.0);
                return;
            }
            guard->close();
            WJToastView::show(QStringLiteral("提交成功"));
            screens->app.reports.reportActionEvent(QStringLiteral("allgame_gameapply_success"));
        });
}
