// See AccModeChooseView.h.
#include "AccModeChooseView.h"

#include "Common/AppImages.h"
#include "Common/CVCustomerIconTitleAlertWindow.h"
#include "Common/HoverReportingButtons.h"
#include "Common/HoverStyleButton.h"
#include "Common/LeftClick.h"
#include "Common/UiHelpers.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameScreens.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// Builds a clickable row with a title, an arrow and a value cut to fit, and a sliding panel that
// offers two modes. In the panel an entry's button reports the pointer to hoverEntry and its click
// to select. From there a click closes the panel, asks first, or goes to applyMode, which stores
// the mode, redraws the marks, closes the panel and then tells the host. The pictures are drawn
// from mode and the pointer and don't follow mode by themselves, so code that sets mode directly
// must call updateSelection while the panel is open.
AppAccSelectItemView::AppAccSelectItemView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(5);
    // The title with the arrow 4 points after its end.
    auto* container = new QWidget(this);
    auto* titleRow = new QHBoxLayout(container);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(4);
    m_titleLabel = ViewStyle::label({}, ViewStyle::hex("#FFFFFF", 0.8), 18, container);
    m_iconImage = new QLabel(container);
    m_iconImage->setFixedSize(IconSide, IconSide);
    titleRow->addWidget(m_titleLabel);
    titleRow->addWidget(m_iconImage, 0, Qt::AlignVCenter);
    titleRow->addStretch();
    m_contentLabel = ViewStyle::elidedLabel({}, ViewStyle::hex("#FFFFFF", 0.6), 12, this);
    // Takes the row's width whatever its text: a longer value is cut to it.
    m_contentLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(container);
    column->addWidget(m_contentLabel);
    refreshHoverState();
    Ui::onLeftClick(this, [this]() {
        if (isEnabled && clickBlock) {
            clickBlock();
        }
    });
}

// Works from isHover alone; whether the row is enabled is tested in pointerMoved. It touches the
// title and the arrow, so the constructor may call it only after making both.
void AppAccSelectItemView::refreshHoverState()
{
    m_iconName = isHover ? QStringLiteral("acc_select_item_icon_hover") : QStringLiteral("acc_select_item_icon_normal");
    m_iconImage->setPixmap(Ui::pixmap(m_iconName, m_iconImage->size()));
    ViewStyle::setTextColor(m_titleLabel, ViewStyle::hex("#FFFFFF", isHover ? 1.0 : 0.8));
}

void AppAccSelectItemView::setContent(const QString& text)
{
    m_contentLabel->setFullText(text);
    m_contentLabel->setToolTip(text);
}

void AppAccSelectItemView::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    pointerMoved(true);
}

void AppAccSelectItemView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    pointerMoved(false);
}

void AppAccSelectItemView::pointerMoved(bool over)
{
    // An entry counts in the active window only; a leave always ends the hover.
    if (over && !Ui::inActiveWindow(this)) {
        return;
    }
    isHover = over;
    // isEnabled is this class's own bool and hides QWidget::isEnabled(), so Qt still delivers
    // enter and leave when it is off. isHover is therefore kept up to date and just the redraw is
    // held back; after switching the row on again, refreshHoverState brings the picture in line.
    if (isEnabled) {
        refreshHoverState();
    }
}

AccModeChooseView::AccModeChooseView(GameScreens& screens, QWidget* parent) : SlideInPanel(parent), m_screens(screens)
{
    QWidget* content = addContentBox(360);
    auto* column = new QVBoxLayout(content);
    column->addWidget(addCloseButton(content), 0, Qt::AlignRight);
    buildEntry(QStringLiteral("智能应用模式"), AccMode::smart, content);
    buildEntry(QStringLiteral("全局模式"), AccMode::global, content);
    column->addWidget(m_smart.background);
    column->addWidget(m_global.background);
    column->addStretch();
    // Needs the icons of both entries, so it comes after the two buildEntry calls.
    updateSelection();
    // An explicit hide keeps the panel from appearing together with its parent; show() brings it
    // in.
    hide();
}

void AccModeChooseView::buildEntry(const QString& title, AccMode which, QWidget* content)
{
    // A reference into m_smart or m_global, so what is made here is what the other methods find
    // through entry().
    Entry& made = entry(which);
    made.background = new QWidget(content);
    made.background->setFixedHeight(EntryHeight);
    setEntryBackground(which, EntryBackground);
    // The title and the mark, with the transparent button over both in the same cell.
    auto* cell = new QGridLayout(made.background);
    cell->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(20, 0, 20, 0);
    row->addWidget(ViewStyle::label(title, ViewStyle::hex("#FFFFFF", 0.9), 14, made.background));
    row->addStretch();
    made.icon = new QLabel(made.background);
    made.icon->setFixedSize(MarkSide, MarkSide);
    row->addWidget(made.icon, 0, Qt::AlignVCenter);
    cell->addLayout(row, 0, 0);
    // Made after the title and the mark, which puts it above them among its siblings, so it
    // receives the pointer for the whole entry.
    made.button = new CustomAccButton(made.background);
    made.button->setFlat(true);
    made.button->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
    // With Ignored the button's own size hint has no say, and it is stretched over the cell.
    made.button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    cell->addWidget(made.button, 0, 0);
    made.button->statusUpdate = [this, which](CustomAccButton::CustomButtonStatus status) {
        hoverEntry(which, status == CustomAccButton::CustomButtonStatus::mouseEnter);
    };
    connect(made.button, &QPushButton::clicked, this, [this, which]() { select(which); });
}

// The object name doubles as the record of the picture shown: iconName() reads it back, so the
// label's name must not be used for anything else.
void AccModeChooseView::setEntryIcon(AccMode which, const QString& name)
{
    QLabel* icon = entry(which).icon;
    icon->setObjectName(name);
    icon->setPixmap(Ui::pixmap(name, icon->size()));
}

void AccModeChooseView::setEntryBackground(AccMode which, const QColor& color)
{
    Entry& changed = entry(which);
    // Kept beside the painted box because entryBackground() answers from this field.
    changed.backgroundColor = color;
    ViewStyle::setBox(changed.background, color, 16);
}

// The chosen entry keeps its selected mark under the pointer and changes its background alone.
// With smart chosen, entering global gives it the 8 % background and the normal_hover mark;
// leaving brings back 4 % and the unselect mark.
void AccModeChooseView::hoverEntry(AccMode which, bool hovered)
{
    setEntryBackground(which, hovered ? EntryHoverBackground : EntryBackground);
    if (which == mode) {
        setEntryIcon(which, QStringLiteral("icon_acc_mode_select"));
    } else {
        setEntryIcon(which,
                     hovered ? QStringLiteral("icon_acc_mode_normal_hover") : QStringLiteral("icon_acc_mode_unselect"));
    }
}

QString AccModeChooseView::iconName(AccMode which) const
{
    return entry(which).icon->objectName();
}

QColor AccModeChooseView::entryBackground(AccMode which) const
{
    return entry(which).backgroundColor;
}

CustomAccButton* AccModeChooseView::actionButton(AccMode which) const
{
    return entry(which).button;
}

void AccModeChooseView::updateSelection()
{
    for (AccMode which : {AccMode::smart, AccMode::global}) {
        setEntryIcon(which,
                     which == mode ? QStringLiteral("icon_acc_mode_select") : QStringLiteral("icon_acc_mode_unselect"));
    }
}

// Takes the place of QWidget::show() and needs a host. The marks are redrawn when slideIn reports
// true, which picks up a mode the host has set in the meantime.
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
        // The answer may come after the panel has been destroyed; the QPointer is null by then and
        // the answer is dropped. Until it is confirmed, mode, the marks and the open panel stay as
        // they are.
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

// Neither asks nor compares with the present mode; that is done in select(), so a direct call
// applies the mode at once.
void AccModeChooseView::applyMode(AccMode newMode)
{
    mode = newMode;
    updateSelection();
    dismiss();
    // Called last, when mode already holds the new value and the panel has been told to close.
    if (selectedModeBlock) {
        selectedModeBlock(newMode);
    }
}
