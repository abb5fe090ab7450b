// See GameTopSegmentView.h.
#include "GameTopSegmentView.h"

#include "Common/UiHelpers.h"
#include "ViewStyle.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

GameTopSegmentView::GameTopSegmentView(QWidget* parent) : QWidget(parent)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(30);
    m_row->addStretch();
    m_platformPopover = new QWidget(this, Qt::Popup);
    ViewStyle::setBox(m_platformPopover, ViewStyle::hex("#141414"), 16, 1, ViewStyle::hex("#FFFFFF", 0.1));
    // At most six platforms show at once; the list scrolls for more.
    auto* frame = new QVBoxLayout(m_platformPopover);
    frame->setContentsMargins(0, 0, 0, 0);
    m_platformScroll = new QScrollArea(m_platformPopover);
    m_platformScroll->setFrameShape(QFrame::NoFrame);
    m_platformScroll->setWidgetResizable(true);
    m_platformScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* buttons = new QWidget;
    auto* list = new QVBoxLayout(buttons);
    list->setContentsMargins(8, 8, 8, 8);
    list->setSpacing(4);
    m_platformScroll->setWidget(buttons);
    frame->addWidget(m_platformScroll);
}

QString GameTopSegmentView::itemText(const QString& tagName)
{
    return tagName.size() >= 7 ? tagName.left(6) + QStringLiteral("...") : tagName;
}

void GameTopSegmentView::setSegments(const QList<KVAllFGameSegmentModel>& categories,
                                     const QList<KVAllFGameSegmentModel>& platforms)
{
    QList<KVAllFGameSegmentModel> shown = categories;
    if (!shown.isEmpty()) {
        shown[0].isSelected = true;
    }
    m_normalSegmentArray = shown;
    m_platformSegmentArray = platforms;
    m_showSegmentArray = shown;
    if (!platforms.isEmpty()) {
        KVAllFGameSegmentModel platformItem = KVAllFGameSegmentModel::fromJson(QJsonObject());
        platformItem.tag_name = QStringLiteral("平台");
        platformItem.isPlatform = true;
        m_showSegmentArray.append(platformItem);
    }
    reload();
    if (!shown.isEmpty() && selectedSegmentBlock) {
        selectedSegmentBlock(shown.first());
    }
}

void GameTopSegmentView::reload()
{
    Ui::dropLater(m_items);
    for (int i = 0; i < m_showSegmentArray.size(); ++i) {
        const KVAllFGameSegmentModel& segment = m_showSegmentArray.at(i);
        auto* item =
            new QPushButton(itemText(segment.tag_name) + (segment.isPlatform ? QStringLiteral(" ⌄") : QString()), this);
        item->setFlat(true);
        item->setToolTip(segment.tag_name);
        item->setCheckable(true);
        item->setChecked(segment.isSelected);
        item->setStyleSheet(segment.isSelected
                                ? QStringLiteral("color:#1BF5A7;border:none;border-bottom:2px solid #1BF5A7;")
                                : QStringLiteral("QPushButton{color:rgba(255,255,255,0.6);border:none;}"
                                                 "QPushButton:hover{color:rgba(255,255,255,0.8);}"));
        connect(item, &QPushButton::clicked, this, [this, i]() { clickItem(i); });
        m_row->insertWidget(i, item);
        m_items.append(item);
    }
}

void GameTopSegmentView::clickItem(int index)
{
    if (index < 0 || index >= m_showSegmentArray.size()) {
        return;
    }
    const KVAllFGameSegmentModel segment = m_showSegmentArray.at(index);
    if (segment.isPlatform) {
        showPlatformPopover(m_items.value(index));
        return;
    }
    updateSelection(segment);
    reload();
    if (selectedSegmentBlock) {
        selectedSegmentBlock(segment);
    }
}

void GameTopSegmentView::updateSelection(const KVAllFGameSegmentModel& segment)
{
    for (KVAllFGameSegmentModel& item : m_showSegmentArray) {
        if (segment.tag_type == 1) {
            item.isSelected = item.isPlatform;
            if (item.isPlatform) {
                item.tag_name = segment.tag_name;
            }
        } else {
            item.isSelected = !item.isPlatform && item.tag_id == segment.tag_id;
            if (item.isPlatform) {
                item.tag_name = QStringLiteral("平台");
            }
        }
    }
}

void GameTopSegmentView::showPlatformPopover(QWidget* anchor)
{
    if (m_platformPopover->isVisible()) {
        m_platformPopover->hide();
        return;
    }
    QLayout* list = m_platformScroll->widget()->layout();
    while (QLayoutItem* entry = list->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    for (int i = 0; i < m_platformSegmentArray.size(); ++i) {
        auto* button = new QPushButton(m_platformSegmentArray.at(i).tag_name, m_platformScroll->widget());
        button->setFixedHeight(40);
        button->setStyleSheet(QStringLiteral("QPushButton{color:#9D9D9E;background:transparent;border-radius:10px;}"
                                             "QPushButton:hover{background:rgba(255,255,255,0.06);}"));
        connect(button, &QPushButton::clicked, this, [this, i]() { choosePlatform(i); });
        list->addWidget(button);
    }
    // At most six platforms show at once.
    const int shown = std::min<int>(6, static_cast<int>(m_platformSegmentArray.size()));
    m_platformPopover->setFixedSize(160, (shown + 1) * 4 + shown * 40 + 8);
    if (anchor) {
        m_platformPopover->move(anchor->mapToGlobal(QPoint(0, anchor->height() + 10)));
    }
    m_platformPopover->show();
}

bool GameTopSegmentView::platformListShown() const
{
    return m_platformPopover->isVisible();
}

void GameTopSegmentView::choosePlatform(int index)
{
    if (index < 0 || index >= m_platformSegmentArray.size()) {
        return;
    }
    const KVAllFGameSegmentModel platform = m_platformSegmentArray.at(index);
    updateSelection(platform);
    m_platformPopover->hide();
    reload();
    if (selectedSegmentBlock) {
        selectedSegmentBlock(platform);
    }
}
