// One row of the device-limit list: the device's name, its sign-in time and the "下线" button.
#pragma once

#include "Account/DeviceOverLimitModel.h"
#include "Common/ElidedLabel.h"

#include <QWidget>
#include <functional>

class CVHoverButton;
class QLabel;

class DeviceOverLimitTableContent : public QWidget {
    Q_OBJECT
public:
    explicit DeviceOverLimitTableContent(QWidget* parent = nullptr);

    void setDevice(const DeviceOverLimitDeviceModel& device);
    const DeviceOverLimitDeviceModel& deviceModel() const { return m_deviceModel; }
    ElidedLabel* deviceNameLabel() const { return m_deviceNameLabel; }
    QLabel* timeLabel() const { return m_timeLabel; }
    CVHoverButton* offlineButton() const { return m_offlineButton; }

    std::function<void(const DeviceOverLimitDeviceModel&)> kickModelBlock;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The least space between the name and the time.
    static constexpr int NameTimeGap = 8;

    void placeLabels();
    void offlineButtonClicked();

    DeviceOverLimitDeviceModel m_deviceModel;
    ElidedLabel* m_deviceNameLabel;
    QLabel* m_timeLabel;
    CVHoverButton* m_offlineButton;
};
