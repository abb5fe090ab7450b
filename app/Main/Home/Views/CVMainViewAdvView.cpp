// See CVMainViewAdvView.h.
#include "CVMainViewAdvView.h"

#include "AppContext.h"
#include "Common/AppImages.h"
#include "Common/HoverStyleButton.h"
#include "Common/ImageLoader.h"
#include "Common/ImageViews.h"
#include "Common/KeyboardAccess.h"
#include "Common/LeftClick.h"
#include "Common/UiHelpers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

// Draws a dimmed layer with one advert picture and a close button on it. configure() hands it the
// record to show and starts the picture's load, which may finish later. The close button, Escape
// and a click on a picture whose link opens end in leave(), which tells closeBlock and then
// disposes of the widget, so an instance serves one showing and must not be used after it has
// closed.
CVMainViewAdvView::CVMainViewAdvView(AppContext& context, QWidget* parent)
    : QWidget(parent), m_ctx(context), m_backImageView(new AspectFillImageView(this)),
      m_closeButton(new CVHoverButton(this))
{
    setObjectName(QStringLiteral("CVMainViewAdvView"));
    // Built once: the picture and the close button, each in its place.
    m_backImageView->setFixedSize(620, 412);
    m_backImageView->cornerRadius = 16;
    m_backImageView->setCursor(Qt::PointingHandCursor);
    Ui::onLeftClick(m_backImageView, [this]() { imageClicked(); });
    m_closeButton->normalImage = Ui::icon(QStringLiteral("btn_mainView_adv_close"));
    m_closeButton->hoverImage = Ui::icon(QStringLiteral("btn_mainView_adv_close_hover"));
    m_closeButton->normalBoardColor.reset();
    m_closeButton->setIcon(*m_closeButton->normalImage);
    m_closeButton->setIconSize(QSize(28, 28));
    m_closeButton->setFixedSize(28, 28);
    connect(m_closeButton, &QPushButton::clicked, this, &CVMainViewAdvView::closeButtonClicked);
    // Over the window it takes the keyboard as it takes the pointer; Escape closes it as its "×" does.
    Keyboard::markCover(this);
    Keyboard::closeOnEscape(this, [this]() { closeButtonClicked(); });
}

void CVMainViewAdvView::configure(const HomeBannerItemModel& model)
{
    // Kept for later: imageClicked() takes the link from this copy.
    advModel = model;
    m_ctx.reports.reportActionEvent(
        QStringLiteral("appacc_activity_popup_show"),
        {{QStringLiteral("action_extra_info"), QJsonObject{{QStringLiteral("adv_id"), model.id}}}});
    const QUrl picture(model.resourceURI);
    // QUrl also counts relative text as valid: "banner.png" passes isValid() and is stopped by its
    // empty scheme.
    if (model.resourceURI.isEmpty() || !picture.isValid() || picture.scheme().isEmpty()) {
        return;
    }
    // The picture can arrive after the overlay has been deleted; the guarded pointer is null by
    // then and the answer is dropped. A null image leaves the earlier picture in place.
    QPointer<AspectFillImageView> view(m_backImageView);
    ImageLoader::load(m_ctx, model.resourceURI, [view](const QImage& image) {
        if (view && !image.isNull()) {
            view->setImage(image);
        }
    });
}

void CVMainViewAdvView::leave()
{
    // closeBlock runs first, while the overlay is still visible and still has its parent.
    if (closeBlock) {
        closeBlock();
    }
    hide();
    // Once detached, the overlay is no longer deleted along with its parent, so deleteLater() must
    // free it. Deletion waits for the event loop because this runs inside a click on one of the
    // overlay's own children.
    setParent(nullptr);
    deleteLater();
}

void CVMainViewAdvView::closeButtonClicked()
{
    leave();
}

void CVMainViewAdvView::imageClicked()
{
    if (!Ui::openWebLink(advModel.redirectURL)) {
        return; // no usable link: the advert stays
    }
    leave();
}

void CVMainViewAdvView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.6f));
}

void CVMainViewAdvView::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // the backdrop swallows every other press
}

void CVMainViewAdvView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // In a 1020 x 700 window the picture lands at (200, 144) and the button, 14 in from its
    // corner, at (214, 158).
    m_backImageView->move((width() - m_backImageView->width()) / 2, (height() - m_backImageView->height()) / 2);
    m_closeButton->move(m_backImageView->x() + 14, m_backImageView->y() + 14);
}
