// The device-limit window: the devices signed in to the account, each with a button that signs it
// out (which signs this machine in). Application-modal while open.
#pragma once

#include "Account/DeviceOverLimitModel.h"

#include <QWidget>
#include <functional>

class CVHoverButton;
class QTableWidget;

class DeviceOverLimitWindowController : public QWidget {
    Q_OBJECT
public:
    using KickBlock = std::function<void(const DeviceOverLimitModel&, const DeviceOverLimitDeviceModel&)>;

    static DeviceOverLimitWindowController* open(const DeviceOverLimitModel& model, KickBlock kickBlock);

    const DeviceOverLimitModel& deviceLimitModel() const { return m_deviceLimitModel; }
    QTableWidget* deviceTableView() const { return m_deviceTableView; }
    CVHoverButton* closeButton() const { return m_closeButton; }

private:
    DeviceOverLimitWindowController(const DeviceOverLimitModel& model, KickBlock kickBlock);
    void setupUI();
    void closeButtonClicked();

    DeviceOverLimitModel m_deviceLimitModel;
    KickBlock m_kickBlock;
    QWidget* m_contentView;
    QTableWidget* m_deviceTableView;
    CVHoverButton* m_closeButton;
};
