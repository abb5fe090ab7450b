// See GameAccBottomBtnView.h.
#include "GameAccBottomBtnView.h"

#include "Common/AppImages.h"
#include "Common/KeyboardAccess.h"
#include "Common/UiHelpers.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <algorithm>

namespace {

// A flat button with a normal and a hovered background and title colour; the row marks it hovered
// (its "hovered" property) while the pointer is over it in the active window.
QPushButton* hoverButton(const QString& title, const QString& normalBack, double normalAlpha, const QString& hoverBack,
                         double hoverAlpha, const QString& normalTitle, const QString& hoverTitle,
                         const QString& border = {}, QWidget* parent = nullptr)
{
    auto* button = new QPushButton(title, parent);
    const auto css = [](const QColor& c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    const QString borderCss =
        border.isEmpty() ? QStringLiteral("border:none;") : QStringLiteral("border:1px solid %1;").arg(border);
    // The placeholders go by number, not by place: %5, the border, sits in the first rule, while
    // %3 and %4 fill the hovered rule, which overrides only the background and the title colour.
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border-radius:8px;%5font-size:14px;"
                                         "font-weight:500;}"
                                         "QPushButton[hovered=\"true\"]{background:%3;color:%4;}")
                              .arg(css(ViewStyle::hex(normalBack, normalAlpha)), css(ViewStyle::hex(normalTitle)),
                                   css(ViewStyle::hex(hoverBack, hoverAlpha)), css(ViewStyle::hex(hoverTitle)),
                                   borderCss));
    return button;
}

} // namespace

void AccBtnProgressView::setValue(double value)
{
    // The value is stored at once, but the repaint is queued to the view's own thread, where
    // widget updates have to run. The value is not clamped.
    m_value = value;
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void AccBtnProgressView::setFrame(double cornerRadius, double borderWidth)
{
    m_cornerRadius = cornerRadius;
    m_borderWidth = borderWidth;
    update();
}

void AccBtnProgressView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill stays inside the rounded frame it sits in, and inside the frame's border.
    const QRectF inside = QRectF(rect()).adjusted(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
    QPainterPath frame;
    // Taking the border off the radius keeps both curves concentric: a frame of 8 with a border of
    // 1 gives an inner radius of 7. The floor of 0 covers a border wider than the radius.
    frame.addRoundedRect(inside, std::max(0.0, m_cornerRadius - m_borderWidth),
                         std::max(0.0, m_cornerRadius - m_borderWidth));
    painter.setClipPath(frame);
    // The fill is measured on the full width and then cut by the clip path: 0.5 of a 200-pixel bar
    // ends at 100, and a value above 1 just looks full.
    painter.fillRect(QRectF(0, 0, width() * m_value, height()), ViewStyle::hex("#22D6AA"));
}

GameAccBottomBtnView::GameAccBottomBtnView(QWidget* parent) : QWidget(parent)
{
    // Every group fills the row, whose height stays the same whichever group shows.
    setFixedHeight(Height);
    // The buttons start without a parent; adding them and their row layouts to the grid below
    // makes them children of this view.
    m_startView = hoverButton(QStringLiteral("一键加速"), "#03B78E", 1, "#22D6AA", 1, "#FFFFFF", "#FFFFFF");
    m_accingView = new QWidget;
    ViewStyle::setBox(m_accingView, ViewStyle::hex("#03B78E", 0.1), 8, 1, ViewStyle::hex("#22D6AA"));
    m_progressView = new AccBtnProgressView(m_accingView);
    m_progressView->setFrame(8, 1);
    m_accingLabel = ViewStyle::label(QStringLiteral("启动中..."), Qt::white, 14, m_accingView);
    ViewStyle::setPixelFont(m_accingLabel, 14, QFont::Medium);
    m_accingLabel->setAlignment(Qt::AlignCenter);
    auto* accingGrid = new QGridLayout(m_accingView);
    accingGrid->setContentsMargins(0, 0, 0, 0);
    // The bar and the label share one cell. The label was created after the bar, so it is drawn on
    // top of it.
    accingGrid->addWidget(m_progressView, 0, 0);
    accingGrid->addWidget(m_accingLabel, 0, 0);
    m_openView = hoverButton(QStringLiteral("启动游戏"), "#03B78E", 1, "#22D6AA", 1, "#FFFFFF", "#FFFFFF");
    // Its text, icon and style all come from updateHoverStyle, since its hovered look changes the
    // words as well as the colours.
    m_stopView = new QPushButton;
    m_stopView->setIconSize(QSize(16, 16));
    // Both looks use the same colours and no click is connected here, so this button only
    // indicates that a stop is under way.
    m_stopingView = hoverButton(QStringLiteral("停止加速中"), "#FF5B5B", 0.1, "#FF5B5B", 0.1, "#FF5B5B", "#FF5B5B",
                                QStringLiteral("#FF5B5B"));
    m_againView = hoverButton(QStringLiteral("重新加速"), "#03B78E", 0.1, "#03B78E", 0.2, "#03B78E", "#22D6AA");
    m_againView->setFixedWidth(220);
    m_serverView = hoverButton(QStringLiteral(" 反馈客服"), "#03B78E", 0.1, "#03B78E", 0.2, "#03B78E", "#22D6AA");
    m_serverView->setIcon(Ui::icon(QStringLiteral("acc_btn_kefu_img")));
    m_serverView->setIconSize(QSize(16, 16));
    // eventFilter casts the watched object to QPushButton without a check, so the filter may be
    // installed on push buttons only.
    for (QPushButton* button : {m_startView, m_openView, m_stopView, m_stopingView, m_againView, m_serverView}) {
        button->installEventFilter(this);
    }

    // Every group occupies the same grid cells, so the state methods must leave only one of them
    // visible or they would overlap.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->addWidget(m_startView, 0, 0, 1, 2);
    grid->addWidget(m_accingView, 0, 0, 1, 2);
    grid->addWidget(m_stopingView, 0, 0, 1, 2);
    // Stop and open game: each 5 points from the row's centre.
    auto* runningRow = new QHBoxLayout;
    runningRow->setSpacing(10);
    runningRow->addWidget(m_stopView, 1);
    runningRow->addWidget(m_openView, 1);
    grid->addLayout(runningRow, 0, 0, 1, 2);
    // The retry button keeps its 220 pixels and the feedback button takes the rest: in a row 600
    // wide, 600 - 220 - 12 = 368.
    auto* againRow = new QHBoxLayout;
    againRow->setSpacing(12);
    againRow->addWidget(m_againView);
    againRow->addWidget(m_serverView, 1);
    grid->addLayout(againRow, 0, 0, 1, 2);

    connect(m_startView, &QPushButton::clicked, this, [this]() {
        if (startAccBlock) {
            startAccBlock();
        }
    });
    // A retry uses the same callback as a first start, so the owner gets no hint from here which
    // button was pressed.
    connect(m_againView, &QPushButton::clicked, this, [this]() {
        if (startAccBlock) {
            startAccBlock();
        }
    });
    connect(m_openView, &QPushButton::clicked, this, [this]() {
        if (openGameBlock) {
            openGameBlock();
        }
    });
    connect(m_stopView, &QPushButton::clicked, this, &GameAccBottomBtnView::stopAccClicked);
    // What a press will do ("停止加速") shows on the keyboard's focus as under the pointer.
    Keyboard::onFocusShown(m_stopView, [this](bool shown) {
        m_focusShown = shown;
        updateHoverStyle();
    });
    connect(m_serverView, &QPushButton::clicked, this, [this]() {
        if (serverBlock) {
            serverBlock();
        }
    });
    updateHoverStyle();
    // Each control is as high as the row; nothing shows until the owner picks a state.
    for (QWidget* control : {static_cast<QWidget*>(m_startView), m_accingView, static_cast<QWidget*>(m_stopView),
                             static_cast<QWidget*>(m_openView), static_cast<QWidget*>(m_stopingView),
                             static_cast<QWidget*>(m_againView), static_cast<QWidget*>(m_serverView)}) {
        // The vertical policy lets each control grow to the row's height. The explicit hide is
        // needed because Qt would otherwise show the children together with the row.
        control->setSizePolicy(control->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        control->hide();
    }
}

void GameAccBottomBtnView::setButtonsHidden(bool start, bool stopping, bool running, bool again)
{
    // True means hidden. The running flag covers the stop and open buttons and the again flag
    // covers retry and feedback, so a caller passes false for just the one group it wants.
    m_startView->setHidden(start);
    // The progress bar is hidden for every caller; only showConnectingState shows it.
    m_accingView->hide();
    m_stopingView->setHidden(stopping);
    m_stopView->setHidden(running);
    m_openView->setHidden(running);
    m_againView->setHidden(again);
    m_serverView->setHidden(again);
    setProgress(0);
    m_progressView->setValue(0);
}

void GameAccBottomBtnView::showIdleState()
{
    // The change happens when the event loop gets to it, so group still gives the old state right
    // after this call. The queued reset also overwrites a percentage set in the meantime.
    QMetaObject::invokeMethod(
        this, [this]() { setButtonsHidden(false, true, true, true); }, Qt::QueuedConnection);
}

void GameAccBottomBtnView::showConnectingState()
{
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // The controls are hidden here directly instead of through setButtonsHidden, which
            // would put the percentage back to 0 and hide the bar.
            for (QWidget* control : {static_cast<QWidget*>(m_startView), static_cast<QWidget*>(m_stopView),
                                     static_cast<QWidget*>(m_openView), static_cast<QWidget*>(m_stopingView),
                                     static_cast<QWidget*>(m_againView), static_cast<QWidget*>(m_serverView)}) {
                control->hide();
            }
            m_accingView->show();
        },
        Qt::QueuedConnection);
}

void GameAccBottomBtnView::showOnState()
{
    // This does not refresh the stop button's text: a changed accTimeStr appears only after
    // updateHoverStyle runs.
    QMetaObject::invokeMethod(
        this, [this]() { setButtonsHidden(true, true, false, true); }, Qt::QueuedConnection);
}

void GameAccBottomBtnView::showStoppingState()
{
    QMetaObject::invokeMethod(
        this, [this]() { setButtonsHidden(true, false, true, true); }, Qt::QueuedConnection);
}

void GameAccBottomBtnView::showAgainState()
{
    QMetaObject::invokeMethod(
        this, [this]() { setButtonsHidden(true, true, true, false); }, Qt::QueuedConnection);
}

void GameAccBottomBtnView::setProgress(int percent)
{
    // Only %1 is replaced and the last % stays as text, so 45 reads "启动中...45%" and fills 0.45 of
    // the bar. At 99 the text still says 99% while the bar is full.
    m_accingLabel->setText(QStringLiteral("启动中...%1%").arg(percent));
    m_progressView->setValue(percent == 99 ? 1.0 : percent / 100.0);
}

void GameAccBottomBtnView::setStopHovered(bool hovered)
{
    m_hover = hovered;
    updateHoverStyle();
}

void GameAccBottomBtnView::updateHoverStyle()
{
    // Pointer and keyboard focus are tracked apart, so when the pointer leaves, the stop wording
    // stays for as long as the focus is shown.
    if (m_hover || m_focusShown) {
        m_stopView->setText(QStringLiteral("  停止加速"));
        m_stopView->setIcon(Ui::icon(QStringLiteral("stop_acc_icon")));
        m_stopView->setStyleSheet(QStringLiteral("QPushButton{color:#FF5B5B;border:1px solid rgba(255,91,91,0.8);"
                                                 "background:rgba(255,91,91,0.1);border-radius:8px;font-size:14px;"
                                                 "font-weight:500;}"));
    } else {
        m_stopView->setText(QStringLiteral("  ") + accTimeStr);
        m_stopView->setIcon(Ui::icon(QStringLiteral("acc_icon_btn_left")));
        m_stopView->setStyleSheet(QStringLiteral("QPushButton{color:#FFFFFF;border:1px solid #03B78E;"
                                                 "background:rgba(3,183,142,0.1);border-radius:8px;font-size:14px;"
                                                 "font-weight:500;}"));
    }
}

bool GameAccBottomBtnView::eventFilter(QObject* watched, QEvent* event)
{
    // An entry counts only in the active window; an exit always puts the normal look back.
    const bool entered = event->type() == QEvent::Enter && Ui::inActiveWindow(this);
    if (entered || event->type() == QEvent::Leave) {
        auto* button = static_cast<QPushButton*>(watched);
        // The style is rebuilt only on a real change. An unset property reads as false, so a leave
        // without a counted entry skips this.
        if (button->property("hovered").toBool() != entered) {
            button->setProperty("hovered", entered);
            button->style()->unpolish(button); // the style sheet's hovered look follows the property
            button->style()->polish(button);
            button->update();
        }
        // The style sheet rule changes colours only, so the stop button's wording and the feedback
        // button's icon are switched separately.
        if (watched == m_stopView) {
            setStopHovered(entered);
        } else if (watched == m_serverView) {
            m_serverView->setIcon(
                Ui::icon(entered ? QStringLiteral("acc_btn_kefu_img_hover") : QStringLiteral("acc_btn_kefu_img")));
        }
    }
    // The base class does not consume the event, so the button still gets its own enter and leave
    // handling.
    return QWidget::eventFilter(watched, event);
}

void GameAccBottomBtnView::stopAccClicked()
{
    // The stop action runs before the events are reported, and the events go out even when no stop
    // action is set.
    if (stopAccBlock) {
        stopAccBlock();
    }
    if (reportEvent) {
        reportEvent(QStringLiteral("gamedetails_acc_length"));
        reportEvent(QStringLiteral("gamedetails_acc_stop"));
    }
}

GameAccBottomBtnView::Group GameAccBottomBtnView::group() const
{
    // The group is read from the widgets instead of a stored state. isHidden tests each control's
    // own flag, so the answer holds even while the row itself is not on screen; isVisible would
    // then be false for all of them.
    if (!m_startView->isHidden()) {
        return Group::start;
    }
    if (!m_accingView->isHidden()) {
        return Group::accing;
    }
    if (!m_stopingView->isHidden()) {
        return Group::stopping;
    }
    // One button stands for each pair, because setButtonsHidden always switches both together.
    if (!m_stopView->isHidden()) {
        return Group::running;
    }
    if (!m_againView->isHidden()) {
        return Group::again;
    }
    return Group::none;
}

QString GameAccBottomBtnView::accingText() const
{
    return m_accingLabel->text();
}

QString GameAccBottomBtnView::stopTitle() const
{
    return m_stopView->text();
}
