// See AccModeChooseView.h.
#include "AccModeChooseView.h"

#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameScreens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

AppAccSelectItemView::AppAccSelectItemView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    m_titleLabel = ViewStyle::label({}, ViewStyle::hex("#FFFFFF", 0.8), 18, this);
    m_contentLabel = ViewStyle::label({}, ViewStyle::hex("#FFFFFF", 0.6), 12, this);
    column->addWidget(m_titleLabel);
    column->addWidget(m_contentLabel);
    refreshHoverState();
}

void AppAccSelectItemView::refreshHoverState()
{
    m_iconName = isHover ? QStringLiteral("acc_select_item_icon_hover") : QStringLiteral("acc_select_item_icon_normal");
    ViewStyle::setTextColor(m_titleLabel, ViewStyle::hex("#FFFFFF", isHover ? 1.0 : 0.8));
}

void AppAccSelectItemView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    isHover = true;
    if (isEnabled) {
        refreshHoverState();
    }
}

void AppAccSelectItemView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    isHover = false;
    if (isEnabled) {
        refreshHoverState();
    }
}

void AppAccSelectItemView::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (isEnabled && clickBlock) {
        clickBlock();
    }
}

AccModeChooseView::AccModeChooseView(GameScreens& screens, QWidget* parent) : SlideInPanel(parent), m_screens(screens)
{
    QWidget* content = addContentBox(360);
    auto* column = new QVBoxLayout(content);
    const auto entry = [this, content, column](const QString& title, QLabel** icon, AccMode entryMode) {
        auto* button = new QPushButton(title, content);
        button->setStyleSheet(QStringLiteral("QPushButton{background:rgba(255,255,255,0.04);border-radius:16px;"
                                             "color:white;min-height:60px;}QPushButton:hover{"
                                             "background:rgba(255,255,255,0.08);}"));
        *icon = new QLabel(button);
        connect(button, &QPushButton::clicked, this, [this, entryMode]() { select(entryMode); });
        column->addWidget(button);
    };
    entry(QStringLiteral("智能应用模式"), &m_smartIcon, AccMode::smart);
    entry(QStringLiteral("全局模式"), &m_globalIcon, AccMode::global);
    column->addStretch();
    updateSelection();
    hide();
}

QString AccModeChooseView::iconName(AccMode entry) const
{
    return (entry == AccMode::smart ? m_smartIcon : m_globalIcon)->objectName();
}

void AccModeChooseView::updateSelection()
{
    m_smartIcon->setObjectName(mode == AccMode::smart ? QStringLiteral("icon_acc_mode_select")
                                                      : QStringLiteral("icon_acc_mode_unselect"));
    m_globalIcon->setObjectName(mode == AccMode::global ? QStringLiteral("icon_acc_mode_select")
                                                        : QStringLiteral("icon_acc_mode_unselect"));
    m_smartIcon->setText(mode == AccMode::smart ? QStringLiteral("●") : QStringLiteral("○"));
    m_globalIcon->setText(mode == AccMode::global ? QStringLiteral("●") : QStringLiteral("○"));
}

void AccModeChooseView::show(QWidget* host)
{
    if (slideIn(host)) {
        updateSelection();
    }
}

void AccModeChooseView::select(AccMode newMode)
{
    if (newMode == mode) {
        dismiss();
        return;
    }
    if (m_screens.isAppAccelerating()) {
        QPointer<AccModeChooseView> guard(this);
        CVCustomerIconTitleAlertWindow::show(
            {}, QStringLiteral("icon_alertWindow_header_info"),
            QStringLiteral("当前正在加速中，确定修改模式将导致重新加载"), true,
            {QStringLiteral("取消"), QStringLiteral("确定")},
            {CVCustomerIconTitleAlertWindow::ButtonType::highlight, CVCustomerIconTitleAlertWindow::ButtonType::normal},
            false, {}, [guard, newMode]() {
                if (guard) {
                    guard->applyMode(newMode);
                }
            });
        return;
    }
    applyMode(newMode);
}

void AccModeChooseView::applyMode(AccMode newMode)
{
    mode = newMode;
    updateSelection();
    dismiss();
    if (selectedModeBlock) {
        selectedModeBlock(newMode);
    }
}
