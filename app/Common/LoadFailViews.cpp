// See LoadFailViews.h.
#include "LoadFailViews.h"

#include "AppImages.h"
#include "ElidedLabel.h"
#include "HexColor.h"
#include "KeyboardAccess.h"
#include "OverlayPlacement.h"
#include "UiHelpers.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

// Builds the message and the button once. The view sets no size for itself here, and refreshBlock
// may stay empty, since refreshAction checks it before the call.
CommonNetErrorView::CommonNetErrorView(QWidget* parent)
    : QWidget(parent), m_messageLabel(new QLabel(QStringLiteral("哎呀！网络连接失败，请稍后再试"), this)),
      m_refreshButton(new QPushButton(QStringLiteral("重新加载"), this))
{
    setObjectName(QStringLiteral("CommonNetErrorView"));
    Keyboard::markCover(this); // over the page it stands for, it takes its keys as it takes its clicks
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    // The label is added with a horizontal alignment, so the layout gives it its own hinted width
    // and not the full row; this floor keeps the wrapped message from breaking into narrow lines.
    m_messageLabel->setMinimumWidth(240);
    m_messageLabel->setStyleSheet(QStringLiteral("background: transparent; font-size: 12px; color: %1;")
                                      .arg(Ui::cssColor(Ui::fromHex(QStringLiteral("#DFECFD"), 0.6))));
    m_refreshButton->setFixedSize(88, 28);
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    m_refreshButton->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; background: %1; "
                                                  "color: %2; font-size: 12px; }")
                                       .arg(Ui::cssColor(Ui::fromHex(QStringLiteral("#0FBA81"), 0.87)),
                                            Ui::cssColor(Ui::fromHex(QStringLiteral("#222325")))));
    connect(m_refreshButton, &QPushButton::clicked, this, &CommonNetErrorView::refreshAction);
    auto* layout = new QVBoxLayout(this);
    // Equal stretches here and at the end share the spare height, which keeps the message and
    // button together in the vertical middle.
    layout->addStretch();
    layout->addWidget(m_messageLabel, 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    layout->addWidget(m_refreshButton, 0, Qt::AlignHCenter);
    layout->addStretch();
}

// Runs the page's reload, then takes the view off the page whether or not a reload was set.
void CommonNetErrorView::refreshAction()
{
    // refreshBlock may delete this view, for instance by rebuilding the page; the guarded pointer
    // then turns null and no member is touched afterwards.
    QPointer<CommonNetErrorView> self(this);
    if (refreshBlock) {
        refreshBlock();
    }
    if (self) {
        // Losing the parent also hides the widget. It does not delete it, and the former parent no
        // longer owns it.
        setParent(nullptr);
    }
}

void CommonNetErrorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the painter's default pen would draw a thin outline around the plate.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Ui::fromHex(QStringLiteral("#275254")));
    painter.drawRoundedRect(rect(), cornerRadius, cornerRadius);
}

// Lays out image, text and button with no content; show() fills in the message, the title and the
// action.
DataLoadFailView::DataLoadFailView(QWidget* parent)
    : QWidget(parent), m_imageView(new QLabel(this)), m_infoLabel(new ElidedLabel(this)),
      m_actionBtn(new QPushButton(this))
{
    setObjectName(QStringLiteral("DataLoadFailView"));
    Keyboard::markCover(this); // over the list it stands for, it takes its keys as it takes its clicks
    m_imageView->setPixmap(Ui::pixmap(QStringLiteral("icon_common_no_data"), QSize(80, 80)));
    m_infoLabel->setAlignment(Qt::AlignCenter);
    m_infoLabel->setMaximumLines(2);
    m_infoLabel->setStyleSheet(QStringLiteral("background: transparent; font-size: 12px; color: %1;")
                                   .arg(Ui::cssColor(Ui::fromHex(QStringLiteral("#DFECFD"), 0.6))));
    m_actionBtn->setFixedSize(120, 34);
    m_actionBtn->setCursor(Qt::PointingHandCursor);
    // The radius is half the fixed height of 34, so the button's ends are full half circles.
    // Change the two together.
    m_actionBtn->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 17px; background: #03B78E; color: white; }"));
    connect(m_actionBtn, &QPushButton::clicked, this, &DataLoadFailView::btnClick);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_imageView, 0, Qt::AlignHCenter);
    layout->addWidget(m_infoLabel, 0, Qt::AlignHCenter);
    layout->addWidget(m_actionBtn, 0, Qt::AlignHCenter);
}

// Creates the view as a child of `host`, which owns it. The returned pointer is good only until
// the button is pressed, because btnClick schedules the deletion.
DataLoadFailView* DataLoadFailView::show(QWidget* host, const QString& message, const QString& buttonTitle,
                                         std::function<void()> action)
{
    auto* view = new DataLoadFailView(host);
    view->m_infoLabel->setFullText(message);
    if (buttonTitle.isEmpty()) {
        // A hidden button takes no room in the layout, so the view comes out shorter. With no
        // button to press, it stays until the caller or the host removes it.
        view->m_actionBtn->hide();
    } else {
        view->m_actionBtn->setText(buttonTitle);
    }
    view->btnClickCalback = std::move(action);
    // Text and button are settled before this, because placeIn measures the layout they fill.
    OverlayPlacement::keep(view, &DataLoadFailView::placeIn);
    // The static show() hides the inherited one by name, so the base class has to be spelled out.
    view->QWidget::show();
    view->raise();
    return view;
}

QRect DataLoadFailView::placeIn(const QWidget& overlay, const QWidget& host)
{
    // The message wraps: the view is as wide as its text asks, no wider than its host, and as
    // high as its lines need at that width.
    overlay.ensurePolished(); // the label's font comes from its style sheet
    const QRect room = OverlayPlacement::hostRect(overlay, host);
    const int width = std::min(overlay.sizeHint().width(), room.width());
    const QLayout* layout = overlay.layout();
    // A wrapped text grows taller as it gets narrower, so the height is asked for at the capped
    // width; the plain hint serves only when the layout has no such dependence.
    const int height =
        layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : overlay.sizeHint().height();
    // Centres the view in the room: 200 wide in a room of 300 starts 50 in. The height is not
    // capped, so 150 in a room of 100 gives an offset of -25 and sticks out equally above and
    // below.
    return {room.x() + (room.width() - width) / 2, room.y() + (room.height() - height) / 2, width, height};
}

// An empty callback is allowed: the press then just dismisses the view.
void DataLoadFailView::btnClick()
{
    if (btnClickCalback) {
        btnClickCalback();
    }
    // Hiding takes effect at once, while deleteLater waits for the event loop, so the button whose
    // click is still being delivered outlives this call.
    hide();
    deleteLater();
}
