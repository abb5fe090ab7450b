// See DeviceOverLimitTableContent.h.
#include "DeviceOverLimitTableContent.h"

#include "Acceleration/KVTools.h"
#include "Common/CVHoverButton.h"
#include "Common/UiHelpers.h"

#include <QLabel>

// Lays out one device row and reports a click on its button. setDevice() keeps a copy of the
// device and fills the name and time labels, which share one font and colour from the helper here.
// placeLabels() then sets the positions by hand, since the row has no layout, and runs again on
// each resize. A click hands the kept copy to kickModelBlock, which the row's owner sets.
template <typename Label> static Label* makeLabel(QWidget* parent, Qt::Alignment alignment)
{
    auto* label = new Label(parent);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Light);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setStyleSheet(
        QStringLiteral("background: transparent; color: %1;").arg(Ui::cssColor(Ui::rgb(223, 236, 253))));
    return label;
}

DeviceOverLimitTableContent::DeviceOverLimitTableContent(QWidget* parent)
    : QWidget(parent), m_deviceNameLabel(makeLabel<ElidedLabel>(this, Qt::AlignLeft)),
      m_timeLabel(makeLabel<QLabel>(this, Qt::AlignHCenter)), m_offlineButton(new CVHoverButton(this))
{
    setObjectName(QStringLiteral("DeviceOverLimitTableContent"));
    const QColor green = Ui::rgb(49, 217, 172);
    QFont light = font();
    light.setPixelSize(12);
    light.setWeight(QFont::Light);
    QFont regular = light;
    regular.setWeight(QFont::Normal);
    m_offlineButton->setNormalTitle({tr("下线"), light, green, false});
    m_offlineButton->setHoverTitle({tr("下线"), regular, green, true});
    // Only the title changes under the pointer: the background stays clear.
    m_offlineButton->normalBackColor = QColor(Qt::transparent);
    m_offlineButton->hoverBackColor = QColor(Qt::transparent);
    m_offlineButton->setBackgroundColor(QColor(Qt::transparent));
    m_offlineButton->setCornerRadius(6);
    // placeLabels() uses the same 32 and 15 as plain numbers, so a new size has to be changed
    // there too.
    m_offlineButton->setFixedSize(32, 15);
    connect(m_offlineButton, &QPushButton::clicked, this, &DeviceOverLimitTableContent::offlineButtonClicked);
}

void DeviceOverLimitTableContent::setDevice(const DeviceOverLimitDeviceModel& device)
{
    m_deviceModel = device;
    m_deviceNameLabel->setFullText(device.system_type);
    m_deviceNameLabel->setToolTip(device.system_type); // a long name ends in "…" before the time column
    m_timeLabel->setText(KVTools::getTimeStrWithTimestamp(device.login_time, QStringLiteral("yyyy.MM.dd HH:mm")));
    // A new time text can need another width although the row's size is unchanged, so no resize
    // event would place it.
    placeLabels();
}

void DeviceOverLimitTableContent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeLabels();
}

void DeviceOverLimitTableContent::placeLabels()
{
    const int h = height();
    // The time as wide as its text, centred on its place; the name has the room up to it.
    const int timeWidth = m_timeLabel->sizeHint().width();
    // In a row 432 wide with a time 100 wide, the time starts at 216 - 38 - 50 = 128, and the name
    // gets 128 - 8 = 120. In a narrow row the name's width stops at 0 instead of going negative.
    const int timeLeft = width() / 2 - 38 - timeWidth / 2;
    m_deviceNameLabel->setGeometry(0, 0, std::max(0, timeLeft - NameTimeGap), h);
    m_timeLabel->setGeometry(timeLeft, 0, timeWidth, h);
    m_offlineButton->move(width() - 8 - 32, (h - 15) / 2);
}

void DeviceOverLimitTableContent::offlineButtonClicked()
{
    // Without a handler a click does nothing. The handler gets a reference to the row's own copy,
    // which is valid only as long as the row lives.
    if (kickModelBlock) {
        kickModelBlock(m_deviceModel);
    }
}
