// One row of the device-limit list: the device's name, its sign-in time and the "下线" button.
#pragma once

#include "Account/DeviceOverLimitModel.h"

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
    QLabel* deviceNameLabel() const { return m_deviceNameLabel; }
    QLabel* timeLabel() const { return m_timeLabel; }
    CVHoverButton* offlineButton() const { return m_offlineButton; }

    std::function<void(const DeviceOverLimitDeviceModel&)> kickModelBlock;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void offlineButtonClicked();

    DeviceOverLimitDeviceModel m_deviceModel;
    QLabel* m_deviceNameLabel;
    QLabel* m_timeLabel;
    CVHoverButton* m_offlineButton;
};
