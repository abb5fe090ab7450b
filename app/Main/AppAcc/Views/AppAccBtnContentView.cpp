// See AppAccBtnContentView.h.
#include "AppAccBtnContentView.h"

#include "AppAccBtnItemView.h"
#include "Common/AppImages.h"
#include "Common/EventViews.h"
#include "Common/HoverStyleButton.h"
#include "Common/LeftClick.h"
#include "Main/GameAcc/Views/ViewStyle.h"

#include <QTimer>
#include <QVBoxLayout>

namespace {

// A label of the faces: clicks pass through it to the round face.
QLabel* faceLabel(const QString& text, const QColor& color, int pixelSize, bool bold = false)
{
    // Created without a parent: the caller must put it into a layout or give it a parent, which
    // then owns it.
    auto* label = new CustomLabel;
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    ViewStyle::setTextColor(label, color);
    return label;
}

} // namespace

AppAccBtnContentView::AppAccBtnContentView(QWidget* parent) : QWidget(parent)
{
    // Qt holds back the resize event of a widget not yet shown, so resizeEvent() does not run
    // here, before the faces it places exist.
    resize(Side, Side);
    m_accBtn = new AppAccBtnItemView(this);
    m_accBtn->clickBlock = [this]() { handleClick(); };

    // Both pictures are the same, so this icon does not change under the pointer.
    m_startButton = iconButton(QStringLiteral("acc_start_btn_icon"), QStringLiteral("acc_start_btn_icon"));
    m_startView = iconFace(m_startButton, 56, faceLabel(QStringLiteral("点击加速"), ViewStyle::hex("#FFFFFF"), 16));

    m_failButton = new CVHoverButton;
    m_failButton->setIcon(Ui::icon(QStringLiteral("acc_start_btn_icon")));
    m_failButton->normalImage = m_failButton->icon();
    m_failButton->hoverImage = m_failButton->icon();
    // All the backgrounds are transparent, so that only the icon shows on the round face.
    m_failButton->setNormalBackground(Qt::transparent);
    m_failButton->setHoverBackground(Qt::transparent);
    m_failButton->setBackgroundColor(QColor(Qt::transparent));
    m_failView =
        iconFace(m_failButton, 56, faceLabel(QStringLiteral("加速失败，重新加速"), ViewStyle::hex("#FF5B5B"), 12));

    m_successView = new QWidget(this);
    auto* running = new QVBoxLayout(m_successView);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(0);
    m_accTimeLabel = faceLabel({}, ViewStyle::hex("#C9CACB"), 28, true);
    m_accTimeLabel->setMinimumHeight(m_accTimeLabel->fontMetrics().height()); // the same before any time
    running->addWidget(m_accTimeLabel);
    running->addSpacing(6);
    running->addWidget(faceLabel(QStringLiteral("正在加速"), ViewStyle::hex("#FFFFFF", 0.6), 14));
    running->addSpacing(12);
    m_stopButton = iconButton(QStringLiteral("acc_stop_btn_icon"), QStringLiteral("acc_stop_btn_icon_hover"));
    // The running face builds its own column of time, text and icon, so the size that iconFace()
    // gives the other buttons is set here by hand.
    m_stopButton->setFixedSize(32, 32);
    m_stopButton->setIconSize(QSize(32, 32));
    running->addWidget(m_stopButton, 0, Qt::AlignHCenter);

    m_accingView = faceLabel({}, ViewStyle::hex("#FFFFFF", 0.8), 16);
    // This label and the next are in no layout. Without a parent they would open as windows of
    // their own when made visible.
    m_accingView->setParent(this);
    m_stopingView = faceLabel(QStringLiteral("加速停止中"), ViewStyle::hex("#FFFFFF", 0.8), 16);
    m_stopingView->setParent(this);
    // The buttons are of two classes, so they are brought to one pointer type to share a list.
    for (QWidget* button : {static_cast<QWidget*>(m_startButton), static_cast<QWidget*>(m_failButton),
                            static_cast<QWidget*>(m_stopButton)}) {
        connect(static_cast<QPushButton*>(button), &QPushButton::clicked, this, &AppAccBtnContentView::handleClick);
    }
    // The faces lie on the round face: a click on them is a click on it.
    Ui::onLeftClick(
        this, [this]() { handleClick(); },
        [this](const QPoint& position) { return m_accBtn->isEnabled() && m_accBtn->geometry().contains(position); },
        Ui::Keys::skip); // the keyboard reaches the face and its buttons
    // Ready to start from the first moment, so that a click before the first turn of the event loop
    // already counts.
    setFace(Face::start);
}

KVHoverButton* AppAccBtnContentView::iconButton(const QString& normalImage, const QString& hoverImage)
{
    auto* button = new KVHoverButton;
    button->setObjectName(normalImage);
    button->setIcon(Ui::icon(normalImage));
    // Read back from the button, so the icon has to be set before this line.
    button->normalImage = button->icon();
    button->hoverImage = Ui::icon(hoverImage);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The new view owns the button and the label through its layout. The button is passed as a QWidget
// but cast below, so it must be a QPushButton.
QWidget* AppAccBtnContentView::iconFace(QWidget* button, int iconSide, QLabel* label)
{
    auto* view = new QWidget(this);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    button->setFixedSize(iconSide, iconSide);
    static_cast<QPushButton*>(button)->setIconSize(QSize(iconSide, iconSide));
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addWidget(label);
    return view;
}

QWidget* AppAccBtnContentView::faceView(Face face) const
{
    switch (face) {
    case Face::start:
        return m_startView;
    case Face::failed:
        return m_failView;
    case Face::running:
        return m_successView;
    case Face::starting:
        return m_accingView;
    case Face::stopping:
        return m_stopingView;
    }
    return nullptr;
}

// Gives null for the starting and stopping faces, which have no icon, so a caller has to test the
// result.
QWidget* AppAccBtnContentView::faceButton(Face face) const
{
    switch (face) {
    case Face::start:
        return m_startButton;
    case Face::failed:
        return m_failButton;
    case Face::running:
        return m_stopButton;
    case Face::starting:
    case Face::stopping:
        break;
    }
    return nullptr;
}

// The one place where the face changes, which keeps m_face, the visible view and the round face's
// enabled state in step. For Face::starting, for example, the round face is disabled and
// m_accingView alone is visible.
void AppAccBtnContentView::setFace(Face face)
{
    m_face = face;
    m_accBtn->setEnabled(face == Face::start || face == Face::failed || face == Face::running);
    for (Face each : {Face::start, Face::failed, Face::running, Face::starting, Face::stopping}) {
        faceView(each)->setVisible(each == face);
    }
}

// Like the other show calls this only queues the change, and face() gives the old face until then.
// Queued changes run in the order of the calls, so showStart() followed by showFailed() ends on
// the failed face. Deleting the view drops them.
void AppAccBtnContentView::showStart()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::start); });
}

void AppAccBtnContentView::showFailed()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::failed); });
}

void AppAccBtnContentView::showSuccess()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::running); });
}

// The ring's showProgress() in AppAccBtnAnimationView does not touch the face, so the starting
// face has to be asked for separately.
void AppAccBtnContentView::showConnecting()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::starting); });
}

void AppAccBtnContentView::showDisconnecting()
{
    QTimer::singleShot(0, this, [this]() { setFace(Face::stopping); });
}

// The visible view decides, not a change still queued: after showConnecting() a click in the same
// turn still counts for the old face. On the starting and stopping faces neither branch applies.
// isHidden() looks at the view's own state, so this also works before the window is shown.
void AppAccBtnContentView::handleClick()
{
    if (!m_startView->isHidden() || !m_failView->isHidden()) {
        if (startAccBlock) {
            startAccBlock();
        }
    } else if (!m_successView->isHidden()) {
        if (stopAccBlock) {
            stopAccBlock();
        }
    }
}

void AppAccBtnContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_accBtn->setGeometry(rect());
    // Each face is centred on the round face, the running face 20 below its centre, the others 10.
    const QPoint centre(width() / 2, height() / 2); // QRect::center() is half a pixel short of it
    auto place = [&centre](QWidget* view, int width, int below) {
        // With a side of 190 the centre is at 95. A face whose hint is 100 by 82 and which lies 10
        // below gets x = 95 - 50 = 45 and y = 95 + 10 - 41 = 64.
        const QSize size(width, view->sizeHint().height());
        view->setGeometry(QRect(QPoint(centre.x() - size.width() / 2, centre.y() + below - size.height() / 2), size));
    };
    for (QWidget* view :
         {m_startView, m_failView, static_cast<QWidget*>(m_accingView), static_cast<QWidget*>(m_stopingView)}) {
        place(view, view->sizeHint().width(), 10);
    }
    // The running face takes the full width because the elapsed time is written later, and a new
    // text does not bring another resize to place it again.
    place(m_successView, width(), 20);
}
