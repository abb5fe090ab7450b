// See KVNodeItemCell.h.
#include "KVNodeItemCell.h"

#include "ViewStyle.h"

#include <QEvent>
#include <QLabel>

namespace {

// Lays out and colours one table row: a name, a marker after it and two delays measured from the
// right edge. configure turns a node into texts and colours through the two static look functions,
// then placeParts positions everything by hand, without a Qt layout. placeParts must therefore run
// again whenever a text, the row's size or the marker's visibility changes; configure, resizeEvent
// and eventFilter see to that. updateStyle handles hover and selection only.
constexpr int NameLeft = 40;
// The name and the marker end at least this far before the row's right edge.
constexpr int NameRightLimit = 275;
// The name's box is its text's width and this much more.
constexpr int NamePadding = 5;
// Between the name's box and the accelerating marker.
constexpr int MarkerGap = 5;
constexpr int MarkerSide = 14;
// The right edges of the node delay and of the game delay, from the row's right edge.
constexpr int NodeDelayRight = 214;
constexpr int GameDelayRight = 40;

// Puts a label at its own text size, its right edge at `right`, centred on the row's height.
void placeRightAligned(QLabel* label, int right, int rowHeight)
{
    // The size hint follows the current text, so the text must be set before the label is placed.
    const QSize size = label->sizeHint();
    label->setGeometry(right - size.width(), (rowHeight - size.height()) / 2, size.width(), size.height());
}

} // namespace

KVNodeItemCell::Look KVNodeItemCell::nodeDelayLook(const KVNodeInfoModel& node)
{
    // A missing, zero or negative delay counts as no answer.
    if (!node.nodeDelay || *node.nodeDelay <= 0) {
        return {QStringLiteral("超时"), ViewStyle::hex("#FF5B5B"), {}};
    }
    return {ViewStyle::delayText(*node.nodeDelay) + QStringLiteral("ms"), ViewStyle::hex("#9D9D9E"), {}};
}

KVNodeItemCell::Look KVNodeItemCell::gameDelayLook(const KVNodeInfoModel& node)
{
    if (!node.gameDelay) {
        // Without a game delay the node delay decides: a node at 30 ms gets the green text with
        // its tooltip, while one with no answer is shown as timed out.
        if (!node.nodeDelay || *node.nodeDelay <= 0) {
            return {QStringLiteral("超时"), ViewStyle::hex("#FF5B5B"), {}};
        }
        return {QStringLiteral("智能专线"), ViewStyle::hex("#36D179"), QStringLiteral("智能计算最快专线通道")};
    }
    const double g = *node.gameDelay;
    const QString text = g <= 0 ? QStringLiteral("超时") : ViewStyle::delayText(g) + QStringLiteral("ms");
    // Exactly 100 is still green, 100.5 and 199.9 are orange, and 200 is red. A value of 0 or less
    // fails both tests, so the time-out text is red as well.
    const QString color = g > 0 && g <= 100    ? QStringLiteral("#36D179")
                          : g > 100 && g < 200 ? QStringLiteral("#FF9F15")
                                               : QStringLiteral("#FF5B5B");
    return {text, ViewStyle::hex(color), {}};
}

KVNodeItemCell::KVNodeItemCell(QWidget* parent) : HoverCell(parent)
{
    setFixedHeight(46);
    m_hoverView = new QWidget(this);
    ViewStyle::setBox(m_hoverView, ViewStyle::hex("#FFFFFF", 0.06), 8);
    m_nodeLabel = ViewStyle::elidedLabel(QStringLiteral("香港节点-12345-234-548489494994499"),
                                         ViewStyle::hex("#9D9D9E"), 12, this);
    m_nodeDelayLabel = ViewStyle::label(QStringLiteral("45ms"), ViewStyle::hex("#9D9D9E"), 12, this);
    m_gameDelayLabel = ViewStyle::label(QStringLiteral("45ms"), ViewStyle::hex("#FF0000"), 12, this);
    m_accingBg = ViewStyle::spinnerBadge(this, QStringLiteral("kv_node_choose_accing_rotate"), MarkerSide,
                                         QStringLiteral("kv_node_choose_accing_center"));
    // The owner shows the marker for the node being accelerated: the name then leaves it room.
    m_accingBg->installEventFilter(this);
    updateStyle();
    placeParts();
}

void KVNodeItemCell::configure(const KVNodeInfoModel& node)
{
    m_node = node;
    m_nodeLabel->setFullText(node.host_name);
    m_nodeLabel->setToolTip(node.host_name);
    const Look nodeLook = nodeDelayLook(node);
    m_nodeDelayLabel->setText(nodeLook.text);
    ViewStyle::setTextColor(m_nodeDelayLabel, nodeLook.color);
    m_gameDelayLabel->setToolTip({});
    const Look gameLook = gameDelayLook(node);
    m_gameDelayLabel->setText(gameLook.text);
    m_gameDelayLabel->setToolTip(gameLook.toolTip);
    ViewStyle::setTextColor(m_gameDelayLabel, gameLook.color);
    // The new texts have new widths, so the name, the marker and both delays move.
    placeParts();
}

void KVNodeItemCell::placeParts()
{
    const int w = width();
    const int h = height();
    // isHidden tells whether the marker itself was hidden, so the result is right even while the
    // row is not on screen.
    const int markerRoom = m_accingBg->isHidden() ? 0 : MarkerGap + MarkerSide;
    // In a row 700 wide the name may take 385, or 366 beside a shown marker. A row too narrow for
    // any name gives 0 instead of a negative width.
    const int nameRoom = std::max(0, w - NameRightLimit - NameLeft - markerRoom);
    const QSize name = m_nodeLabel->sizeHint();
    // A name 120 wide gets a box of 125, which puts the marker at 40 + 125 + 5 = 170; a longer
    // name is held to the room.
    const int nameWidth = std::min(name.width() + NamePadding, nameRoom);
    m_nodeLabel->setGeometry(NameLeft, (h - name.height()) / 2, nameWidth, name.height());
    m_accingBg->setGeometry(NameLeft + nameWidth + MarkerGap, (h - MarkerSide) / 2, MarkerSide, MarkerSide);
    placeRightAligned(m_nodeDelayLabel, w - NodeDelayRight, h);
    placeRightAligned(m_gameDelayLabel, w - GameDelayRight, h);
}

bool KVNodeItemCell::eventFilter(QObject* watched, QEvent* event)
{
    // These events follow the marker's own show or hide, even inside a hidden parent, and so match
    // the isHidden test in placeParts.
    if (watched == m_accingBg && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        placeParts();
    }
    return HoverCell::eventFilter(watched, event);
}

void KVNodeItemCell::resizeEvent(QResizeEvent* event)
{
    HoverCell::resizeEvent(event);
    m_hoverView->setGeometry(rect().adjusted(24, 3, -24, -3));
    placeParts();
}

void KVNodeItemCell::updateStyle()
{
    m_hoverView->setVisible(isHover || selectStatus);
    // The game delay is left out here, so its colour goes on telling the quality in a selected
    // row.
    const QColor color = ViewStyle::hex(selectStatus ? "#FFFFFF" : "#9D9D9E");
    ViewStyle::setTextColor(m_nodeLabel, color);
    ViewStyle::setTextColor(m_nodeDelayLabel, color);
    m_hoverView->setGeometry(rect().adjusted(24, 3, -24, -3));
}

bool KVNodeItemCell::hoverViewShown() const
{
    // This reports the highlight's own state, whether or not the row is on screen.
    return !m_hoverView->isHidden();
}
