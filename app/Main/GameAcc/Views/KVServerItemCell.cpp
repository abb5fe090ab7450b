// See KVServerItemCell.h.
#include "KVServerItemCell.h"

#include "Common/AppImages.h"
#include "Common/UiHelpers.h"
#include "ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Builds the two levels of a zone table. configure() on a zone row fills its head line from a
// GameZoneInfo, keeps the pointer, and rebuilds the nested rows. A click on a nested row goes
// through selectSecond(), which writes the index into that same zone and then calls
// updateSelectedCallback. The zone must therefore outlive its use by the row. selectStatus is a
// plain field on both classes, so a change to it shows only after updateStyle().
QLabel* hotMark(QWidget* parent)
{
    auto* mark = new QLabel(parent);
    mark->setPixmap(Ui::pixmap(QStringLiteral("kv_hot_server_icon")));
    return mark;
}

} // namespace

KVSecondServerItemCell::KVSecondServerItemCell(QWidget* parent) : HoverCell(parent)
{
    hoverWhileInactive = true; // zone rows light up under the pointer in any window
    setFixedHeight(30);
    m_hoverView = new QWidget(this);
    m_serverLabel = ViewStyle::elidedLabel(QStringLiteral("港服"), ViewStyle::hex("#9D9D9E"), 12);
    m_hotIcon = hotMark(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(30, 0, 12, 0);
    row->setSpacing(4);
    row->addWidget(m_serverLabel);
    row->addWidget(m_hotIcon);
    row->addStretch();
    updateStyle();
}

void KVSecondServerItemCell::configure(const GameZoneInfo& server, bool isLast)
{
    m_serverLabel->setFullText(server.name);
    m_serverLabel->setToolTip(server.name);
    m_hotIcon->setVisible(server.is_hot != 0);
    // The radius matches the 8 of the zone's own highlight box. Rows above the last stay square so
    // that they meet without gaps at the corners.
    m_radius = isLast ? 8 : 0;
    isHover = false;
    updateStyle();
}

void KVSecondServerItemCell::resizeEvent(QResizeEvent* event)
{
    HoverCell::resizeEvent(event);
    m_hoverView->setGeometry(rect());
}

void KVSecondServerItemCell::updateStyle()
{
    // Only the bottom corners round: the last row closes the zone's rounded box.
    m_hoverView->setAttribute(Qt::WA_StyledBackground);
    // arg() replaces both places of %1, so a radius of 8 rounds the left and the right bottom
    // corner alike, and 0 leaves them square.
    m_hoverView->setStyleSheet(QStringLiteral("background-color:rgba(255,255,255,0.06);"
                                              "border-bottom-left-radius:%1px;border-bottom-right-radius:%1px;")
                                   .arg(m_radius));
    m_hoverView->setGeometry(rect());
    // Hovering and selection share one highlight; only the text colour below tells a selected row
    // from a hovered one.
    m_hoverView->setVisible(isHover || selectStatus);
    ViewStyle::setTextColor(m_serverLabel, ViewStyle::hex(selectStatus ? "#FFFFFF" : "#9D9D9E"));
}

bool KVSecondServerItemCell::hoverShown() const
{
    // isHidden() reads the view's own flag, so the answer holds even while the window around it is
    // not on the screen.
    return !m_hoverView->isHidden();
}

KVServerItemCell::KVServerItemCell(QWidget* parent) : HoverCell(parent)
{
    hoverWhileInactive = true; // zone rows light up under the pointer in any window
    m_hoverView = new QWidget(this);
    ViewStyle::setBox(m_hoverView, ViewStyle::hex("#FFFFFF", 0.06), 8);
    m_serverLabel = ViewStyle::elidedLabel(QStringLiteral("港服"), ViewStyle::hex("#9D9D9E"), 14);
    m_hotIcon = hotMark(this);
    m_unfolderIcon = new QLabel(this);
    m_unfolderIcon->setFixedSize(14, 14);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QWidget(this);
    // This 40 and the nested rows' 30 are the numbers rowHeight() adds up; change them together.
    head->setFixedHeight(40);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(4);
    row->addWidget(m_serverLabel);
    row->addWidget(m_hotIcon);
    row->addStretch();
    row->addWidget(m_unfolderIcon);
    column->addWidget(head);
    m_secondLayout = new QVBoxLayout;
    m_secondLayout->setSpacing(0);
    column->addLayout(m_secondLayout);
    column->addStretch();
    updateStyle();
}

int KVServerItemCell::rowHeight(const GameZoneInfo& server)
{
    // Three second-level zones give 40 + 30 * 3 = 130 when unfolded; a folded zone, or an unfolded
    // one without second-level zones, stays at 40.
    return server.unfold && !server.second_zone.isEmpty() ? 40 + 30 * static_cast<int>(server.second_zone.size()) : 40;
}

void KVServerItemCell::configure(GameZoneInfo* server)
{
    m_server = server;
    m_serverLabel->setFullText(server->name);
    m_serverLabel->setToolTip(server->name);
    m_unfolderIcon->setVisible(!server->second_zone.isEmpty());
    m_hotIcon->setVisible(server->is_hot != 0);
    isHover = false;
    // The picture points right; an unfolded zone turns it a quarter turn about its centre.
    const QPixmap unfold = Ui::pixmap(QStringLiteral("kv_choose_server_unfold_icon"), QSize(14, 14));
    m_unfolderIcon->setPixmap(server->unfold ? unfold.transformed(QTransform().rotate(90), Qt::SmoothTransformation)
                                             : unfold);
    m_unfolderIcon->setProperty("rotation", server->unfold ? 90 : 0);
    Ui::dropLater(m_secondRows); // a row may be running its click handler now
    // A folded zone counts as 0, so the loop adds no rows and the old ones are simply dropped.
    const int count = server->unfold ? static_cast<int>(server->second_zone.size()) : 0;
    for (int i = 0; i < count; ++i) {
        auto* cell = new KVSecondServerItemCell(this);
        cell->configure(server->second_zone.at(i), i + 1 == count);
        cell->selectStatus = i == server->selectSecondIndex && server->unfold;
        // configure() styled the row before selectStatus was set, so the selection needs this
        // second pass to show.
        cell->updateStyle();
        // Only the index is captured; selectSecond() looks up the zone and checks the range at the
        // time of the click.
        cell->clicked = [this, i]() { selectSecond(i); };
        m_secondLayout->addWidget(cell);
        m_secondRows.append(cell);
    }
    setFixedHeight(rowHeight(*server));
    updateStyle();
}

void KVServerItemCell::selectSecond(int row)
{
    if (!m_server || row < 0 || row >= m_server->second_zone.size()) {
        return; // a selection of no row never stores a negative index
    }
    const int previous = m_server->selectSecondIndex;
    // Stored before the callback runs, so the callback already reads the new index. Going from 0
    // to 2 stores 2 and calls it; picking 2 again calls nothing. The nested rows keep their marks
    // until the next configure().
    m_server->selectSecondIndex = row;
    if (row != previous && updateSelectedCallback) {
        updateSelectedCallback();
    }
}

void KVServerItemCell::resizeEvent(QResizeEvent* event)
{
    HoverCell::resizeEvent(event);
    m_hoverView->setGeometry(rect());
}

void KVServerItemCell::updateStyle()
{
    // The zone's whole box, its second-level rows included: the last of them closes its corners.
    m_hoverView->setGeometry(rect());
    m_hoverView->setVisible(isHover || selectStatus);
    ViewStyle::setTextColor(m_serverLabel, ViewStyle::hex(selectStatus ? "#FFFFFF" : "#9D9D9E"));
}
