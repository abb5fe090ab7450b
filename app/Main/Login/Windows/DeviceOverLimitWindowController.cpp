// See DeviceOverLimitWindowController.h.
#include "DeviceOverLimitWindowController.h"

#include "Main/Login/Views/DeviceOverLimitTableContent.h"

#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

DeviceOverLimitWindowController* DeviceOverLimitWindowController::open(const DeviceOverLimitModel& model,
                                                                       KickBlock kickBlock)
{
    auto* window = new DeviceOverLimitWindowController(model, std::move(kickBlock));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    return window;
}

DeviceOverLimitWindowController::DeviceOverLimitWindowController(const DeviceOverLimitModel& model, KickBlock kickBlock)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_deviceLimitModel(model),
      m_kickBlock(std::move(kickBlock)), m_deviceTableView(new QTableWidget(this)),
      m_closeButton(new QPushButton(QStringLiteral("×"), this))
{
    setObjectName(QStringLiteral("DeviceOverLimitWindowController"));
    setupUI();
    connect(m_closeButton, &QPushButton::clicked, this, &DeviceOverLimitWindowController::closeButtonClicked);
}

void DeviceOverLimitWindowController::setupUI()
{
    setAttribute(Qt::WA_TranslucentBackground);
    resize(480, 250);
    setStyleSheet(QStringLiteral("#DeviceOverLimitWindowController { background: rgb(20,20,20); border-radius: 12px; }"
                                 "QTableWidget { background: transparent; border: none; }"));
    m_closeButton->setGeometry(480 - 36, 8, 28, 28);
    m_deviceTableView->setGeometry(16, 48, 480 - 32, 250 - 48 - 9); // bottom margin 9
    m_deviceTableView->setColumnCount(1);
    m_deviceTableView->horizontalHeader()->hide();
    m_deviceTableView->verticalHeader()->hide();
    m_deviceTableView->horizontalHeader()->setStretchLastSection(true);
    m_deviceTableView->verticalHeader()->setDefaultSectionSize(28);
    m_deviceTableView->setRowCount(static_cast<int>(m_deviceLimitModel.data.size()));
    QPointer<DeviceOverLimitWindowController> weakSelf(this);
    for (int row = 0; row < m_deviceLimitModel.data.size(); ++row) {
        auto* cell = new DeviceOverLimitTableContent();
        cell->setDevice(m_deviceLimitModel.data.at(row));
        cell->kickModelBlock = [weakSelf](const DeviceOverLimitDeviceModel& device) {
            if (!weakSelf) {
                return;
            }
            const DeviceOverLimitModel model = weakSelf->m_deviceLimitModel;
            const KickBlock kick = weakSelf->m_kickBlock;
            weakSelf->close();
            if (kick) {
                kick(model, device);
            }
        };
        m_deviceTableView->setCellWidget(row, 0, cell);
        m_deviceTableView->setRowHeight(row, 28);
    }
}

void DeviceOverLimitWindowController::closeButtonClicked()
{
    close(); // closing signs nothing out
}
