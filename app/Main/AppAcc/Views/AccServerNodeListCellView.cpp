// See AccServerNodeListCellView.h.
#include "AccServerNodeListCellView.h"

#include "Common/AppImages.h"
#include "Common/ElidedLabel.h"
#include "Common/ImageViews.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/GameScreens.h"

#include <QLabel>
#include <QPainter>

namespace {

using Type = NodeListWrapperModel::ListCellType;

// Draws one row of the node list and, for node rows, the mark that shows the delay. The kind of
// row is fixed at construction and decides which children are made, so methods must look at m_type
// or test a pointer before touching a child. configure takes in the row's state, then updateStyle
// picks colours and pictures, then layoutParts places the children by hand, as no layout is used.
// A row object is shared with the list, so a changed flag shows after the next configure or
// updateStyle.
constexpr int LeftInset = 50;   // the left icon, or a server row's name
constexpr int IconSide = 20;    // automatic and node rows' left icon
constexpr int TextGap = 10;     // between the left icon and the name
constexpr int ArrowSide = 12;   // a server row's arrow
constexpr int LoadingSide = 18; // a server row's spinner while its nodes load
constexpr int ArrowRight = 52;  // both stand this far from the right edge
constexpr int RecommendSide = 40;
constexpr int BadgeSpinnerSide = 22;
constexpr int BadgeCentreSide = 12;
constexpr int BadgeLabelGap = 4;
constexpr int AutoBadgeGap = 6;    // between the automatic row's name and its badge
constexpr int AutoBadgeRight = 40; // the badge ends this far from the right edge
constexpr int NodeTextRight = 78;
// Measured to the middle of the delay mark, not to its edge.
constexpr int QualityCentreRight = 44;

// Starts the picture turning unless it already turns; stops it only when it turns.
void setTurning(AnimationImageView* view, bool turning)
{
    // configure() runs at each reload, so without the flag a picture that already turns would be
    // started again each time.
    if (turning && !view->wj_isAnimating) {
        view->wj_isAnimating = true;
        view->startRotation();
    } else if (!turning && view->wj_isAnimating) {
        view->wj_isAnimating = false;
        view->stopRotation();
    }
}

// Returns the picture at rest, owned by the parent; setTurning starts it. The name may be empty
// when the caller sets a picture right afterwards, as AccNodeQualityView does.
AnimationImageView* turningImage(const QString& name, int side, QWidget* parent)
{
    auto* view = new AnimationImageView(parent);
    view->setObjectName(name);
    view->isClockRotate = false;
    view->setPixmap(Ui::pixmap(name, QSize(side, side)));
    view->resize(side, side);
    return view;
}

// Draws the picture at the label's present size, so the label must be resized first. The name is
// stored as the object name, by which layoutParts finds the badge's centre.
void showImage(QLabel* label, const QString& name)
{
    label->setObjectName(name);
    label->setPixmap(Ui::pixmap(name, label->size()));
}

} // namespace

AccNodeQualityView::AccNodeQualityView(QWidget* parent) : QWidget(parent)
{
    setFixedSize(Side, Side);
    m_icon = turningImage({}, Side, this);
    updateQuality(0);
}

// The limits belong to the better level: 200 gives level three, 201 and 300 give level two, 301
// level one. Zero or less means not measured yet and shows the loading picture, the one case that
// turns.
void AccNodeQualityView::updateQuality(double delay)
{
    m_imageName = delay <= 0     ? QStringLiteral("icon_acc_loading_icon")
                  : delay <= 200 ? QStringLiteral("icon_acc_node_quality_level_three")
                  : delay <= 300 ? QStringLiteral("icon_acc_node_quality_level_two")
                                 : QStringLiteral("icon_acc_node_quality_level_one");
    m_icon->setObjectName(m_imageName);
    m_icon->setPixmap(Ui::pixmap(m_imageName, QSize(Side, Side)));
    setTurning(m_icon, delay <= 0);
}

bool AccNodeQualityView::spinning() const
{
    return m_icon->wj_isAnimating;
}

// The row must not be null, as its type is read at once. The type comes from m_item because row
// has been moved from by then.
AccServerNodeListCellView::AccServerNodeListCellView(GameScreens& screens, NodeRow row, QWidget* parent)
    : HoverCell(parent), m_screens(screens), m_item(std::move(row)), m_type(m_item->type)
{
    if (m_type == Type::spacing) {
        setFixedHeight(SpacingHeight);
        // A gap has no children, so its pointers must not be used later.
        return;
    }
    setFixedHeight(RowHeight);
    m_contentLabel = ViewStyle::elidedLabel(QStringLiteral("自动智能选线加速"), Qt::white, 16, this);
    m_icon = new QLabel(this);
    if (m_type == Type::server) {
        m_icon->resize(ArrowSide, ArrowSide);
        showImage(m_icon, QStringLiteral("icon_acc_node_mode_right"));
        m_loading = turningImage(QStringLiteral("icon_acc_node_list_loading"), LoadingSide, this);
        m_recommendIcon = new QLabel(this);
        m_recommendIcon->resize(RecommendSide, RecommendSide);
        showImage(m_recommendIcon, QStringLiteral("icon_acc_server_recommend"));
    } else {
        m_icon->resize(IconSide, IconSide);
        showImage(m_icon, m_type == Type::node ? QStringLiteral("icon_acc_mode_select")
                                               : QStringLiteral("icon_acc_mode_unselect"));
    }
    if (m_type == Type::node) {
        ViewStyle::setTextColor(m_contentLabel, ViewStyle::hex("#FFFFFF", 0.6));
        m_quality = new AccNodeQualityView(this);
        // Set once for a node row; updateStyle changes the background of the other kinds but
        // leaves this one.
        m_background = QColor(68, 73, 75, 204);
    } else {
        makeBadge();
    }
    // Comes last because it fills and places the children made above.
    configure(m_item);
}

// The parts are children of m_accingBg, so hiding or moving that one widget takes the whole badge
// along. Used for server and automatic rows; node rows have none.
void AccServerNodeListCellView::makeBadge()
{
    m_accingBg = new QWidget(this);
    m_animationIcon = turningImage(QStringLiteral("kv_node_choose_accing_rotate"), BadgeSpinnerSide, m_accingBg);
    auto* centre = new QLabel(m_accingBg);
    centre->resize(BadgeCentreSide, BadgeCentreSide);
    showImage(centre, QStringLiteral("kv_node_choose_accing_center"));
    m_badgeLabel = ViewStyle::label(QStringLiteral("加速中"), QColor(3, 183, 142, 204), 12, m_accingBg);
    m_badgeLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_accingBg->hide();
}

void AccServerNodeListCellView::configure(NodeRow row)
{
    // A null row or one of another kind is not taken over: the view keeps its row, whose children
    // it has, and just refreshes.
    if (row && row->type == m_type) {
        m_item = std::move(row);
    }
    if (m_type == Type::spacing) {
        return;
    }
    if (m_type == Type::server) {
        // A server row drops its hover look at each refresh, until the pointer is reported again.
        isHover = false;
        const AccAreaInfo area = m_item->serverInfo.value_or(AccAreaInfo());
        m_contentLabel->setFullText(area.areaNameCn);
        m_contentLabel->setToolTip(area.areaNameCn);
        m_recommendIcon->setVisible(area.isRecommend);
        const std::optional<AccNodeDetailModel>& accing = m_screens.accingAppNode();
        // The badge marks the area of the node in use, and needs a running acceleration, a known
        // node and equal area names.
        const bool badge = m_screens.isAppAccelerating() && accing && m_item->serverInfo &&
                           m_item->serverInfo->areaNameEn == accing->areaListModel.areaNameEn;
        m_accingBg->setVisible(badge);
        setTurning(m_animationIcon, badge);
        m_loading->setVisible(m_item->loading);
        setTurning(m_loading, m_item->loading);
        // The arrow and the spinner share the place at the right edge, so one is hidden while the
        // other shows.
        m_icon->setVisible(!m_item->loading);
    } else if (m_type == Type::node) {
        m_contentLabel->setFullText(m_item->nodeInfo ? m_item->nodeInfo->name : QString());
        // A missing node or delay is passed as 0, which shows the turning loading picture.
        m_quality->updateQuality(m_item->nodeInfo ? m_item->nodeInfo->delay.value_or(0) : 0);
    }
    // Comes after the visibility changes because it ends in layoutParts, where a shown badge
    // leaves a server row's name less room.
    updateStyle();
}

void AccServerNodeListCellView::updateStyle()
{
    if (m_type == Type::spacing) {
        return;
    }
    const bool chosen = m_item->isSelected;
    // A chosen row and one under the pointer share the brighter text; in the pictures below,
    // chosen wins over hover.
    const bool lit = chosen || isHover;
    if (m_type == Type::node) {
        m_iconName = chosen    ? QStringLiteral("icon_acc_mode_select")
                     : isHover ? QStringLiteral("icon_acc_mode_normal_hover")
                               : QStringLiteral("icon_acc_mode_unselect");
        ViewStyle::setTextColor(m_contentLabel, ViewStyle::hex("#FFFFFF", lit ? 0.8 : 0.6));
    } else {
        m_background = lit ? QColor(69, 73, 75) : QColor(80, 84, 87);
        ViewStyle::setTextColor(m_contentLabel, lit ? QColor(Qt::white) : ViewStyle::hex("#FFFFFF", 0.8));
        if (m_type == Type::autoServer) {
            m_iconName = chosen    ? QStringLiteral("icon_acc_mode_select")
                         : isHover ? QStringLiteral("icon_acc_mode_normal_hover")
                                   : QStringLiteral("icon_acc_mode_unselect");
            // The automatic row's badge hangs on its own mark, where a server row's is worked out
            // in configure from the node in use.
            const bool badge = m_screens.isAppAccelerating() && chosen;
            m_accingBg->setVisible(badge);
            setTurning(m_animationIcon, badge);
        } else {
            m_iconName = chosen    ? QStringLiteral("icon_acc_node_mode_right_select")
                         : isHover ? QStringLiteral("icon_acc_node_mode_right")
                                   : QStringLiteral("icon_acc_node_mode_right_normal");
        }
    }
    showImage(m_icon, m_iconName);
    layoutParts();
    update();
}

void AccServerNodeListCellView::resizeEvent(QResizeEvent* event)
{
    HoverCell::resizeEvent(event);
    layoutParts();
}

void AccServerNodeListCellView::layoutParts()
{
    if (m_type == Type::spacing) {
        return;
    }
    const int w = width();
    const int h = height();
    const QString full = m_contentLabel->fullText();
    const QFontMetrics metrics = m_contentLabel->fontMetrics();
    const int textHeight = metrics.height();
    // The spinner, a gap and one line of text stacked: with a font 15 high, 22 + 4 + 15 = 41.
    const int badgeHeight = m_badgeLabel ? BadgeSpinnerSide + BadgeLabelGap + m_badgeLabel->fontMetrics().height() : 0;
    const int badgeMinWidth = BadgeSpinnerSide * 3;
    int textLeft = LeftInset;
    int textRight = 0; // the most the name may reach
    if (m_type == Type::server) {
        const int arrowLeft = w - ArrowRight - ArrowSide;
        m_icon->setGeometry(arrowLeft, (h - ArrowSide) / 2, ArrowSide, ArrowSide);
        m_loading->setGeometry(w - ArrowRight - LoadingSide, (h - LoadingSide) / 2, LoadingSide, LoadingSide);
        m_recommendIcon->setGeometry(w - RecommendSide, 0, RecommendSide, RecommendSide);
        m_recommendIcon->raise();
        // In a row 420 wide the arrow starts at 420 - 52 - 12 = 356. The name may reach 346
        // without a badge, but just 290 with one, which keeps 66 free, three spinner widths.
        textRight = arrowLeft - (m_accingBg->isHidden() ? TextGap : badgeMinWidth);
    } else {
        m_icon->setGeometry(LeftInset, (h - IconSide) / 2, IconSide, IconSide);
        textLeft = LeftInset + IconSide + TextGap;
        textRight = m_type == Type::node ? w - NodeTextRight : w - AutoBadgeRight - badgeMinWidth - AutoBadgeGap;
    }
    // A node's name gets the whole room up to its mark. The other kinds get the width of their
    // text plus 2, cut at the limit, so that the badge can follow the name. The lower bound of 0
    // covers a row narrower than its fixed parts.
    const int textWidth =
        std::max(0, m_type == Type::node ? textRight - textLeft
                                         : std::min(metrics.horizontalAdvance(full) + 2, textRight - textLeft));
    m_contentLabel->setGeometry(textLeft, (h - textHeight) / 2, textWidth, textHeight);
    if (m_type == Type::node) {
        m_quality->move(w - QualityCentreRight - AccNodeQualityView::Side / 2, (h - AccNodeQualityView::Side) / 2);
        // Node rows have no badge, so the code below would meet null pointers.
        return;
    }
    const int textEnd = textLeft + textWidth;
    // Spans from the end of the name to the arrow, or to the right margin in the automatic row. In
    // a server row 420 wide with a name ending at 152, the badge is 204 wide and its spinner
    // starts at (204 - 22) / 2 = 91.
    const QRect badge = m_type == Type::server
                            ? QRect(textEnd, (h - badgeHeight) / 2, w - ArrowRight - ArrowSide - textEnd, badgeHeight)
                            : QRect(textEnd + AutoBadgeGap, (h - badgeHeight) / 2,
                                    w - AutoBadgeRight - textEnd - AutoBadgeGap, badgeHeight);
    m_accingBg->setGeometry(badge);
    const int spinnerLeft = (badge.width() - BadgeSpinnerSide) / 2;
    m_animationIcon->move(spinnerLeft, 0);
    if (auto* centre = m_accingBg->findChild<QLabel*>(QStringLiteral("kv_node_choose_accing_center"))) {
        // Puts the centre picture in the middle of the spinner, (22 - 12) / 2 = 5 in from its left
        // and top.
        centre->move(spinnerLeft + (BadgeSpinnerSide - BadgeCentreSide) / 2, (BadgeSpinnerSide - BadgeCentreSide) / 2);
    }
    m_badgeLabel->setGeometry(0, BadgeSpinnerSide + BadgeLabelGap, badge.width(),
                              badge.height() - BadgeSpinnerSide - BadgeLabelGap);
}

void AccServerNodeListCellView::paintEvent(QPaintEvent*)
{
    if (m_type == Type::spacing) {
        return; // a clear gap
    }
    QPainter(this).fillRect(rect(), m_background);
}

QString AccServerNodeListCellView::text() const
{
    return m_contentLabel ? m_contentLabel->fullText() : QString();
}

bool AccServerNodeListCellView::badgeShown() const
{
    // The pointer test covers kinds without a badge, and isHidden() gives the badge's own state
    // even while the row is off the screen. The two methods below work the same way.
    return m_accingBg && !m_accingBg->isHidden();
}

bool AccServerNodeListCellView::loadingShown() const
{
    return m_loading && !m_loading->isHidden();
}

bool AccServerNodeListCellView::recommendShown() const
{
    return m_recommendIcon && !m_recommendIcon->isHidden();
}
