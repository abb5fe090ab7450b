// See DeviceOverLimitWindowController.h.
#include "DeviceOverLimitWindowController.h"

#include "Common/AppImages.h"
#include "Common/HoverStyleButton.h"
#include "Common/KeyboardAccess.h"
#include "Common/LeftClick.h"
#include "Common/OverlayScroller.h"
#include "Common/UiHelpers.h"
#include "Common/WindowDrag.h"
#include "Main/Login/Views/DeviceOverLimitTableContent.h"

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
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
      m_kickBlock(std::move(kickBlock)), m_contentView(new QWidget(this)),
      m_deviceTableView(new QTableWidget(m_contentView)), m_closeButton(new CVHoverButton(m_contentView))
{
    setObjectName(QStringLiteral("DeviceOverLimitWindowController"));
    setupUI();
    connect(m_closeButton, &QPushButton::clicked, this, &DeviceOverLimitWindowController::closeButtonClicked);
    Keyboard::closeOnEscape(this, [this]() { m_closeButton->click(); });
}

void DeviceOverLimitWindowController::setupUI()
{
    // A clear window: the rounded dark panel is a view of its own, which paints its background.
    setAttribute(Qt::WA_TranslucentBackground);
    Ui::enableBackgroundDrag(this);
    setFixedSize(480, 250); // its views are placed for this size
    m_contentView->setObjectName(QStringLiteral("contentView"));
    m_contentView->setAttribute(Qt::WA_StyledBackground);
    m_contentView->setGeometry(0, 0, 480, 250);
    m_contentView->setStyleSheet(QStringLiteral("#contentView { background: rgb(20,20,20); border-radius: 12px; }"
                                                "QTableWidget { background: transparent; border: none; }"));
    auto* title = Ui::makeTitleLabel(tr("登录设备数已达上限"), 16, m_contentView);
    title->setGeometry(24, 20, 480 - 48 - 32, 22);
    auto* hint = new QLabel(tr("请选择一台设备下线后再登录"), m_contentView);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(12);
    hint->setFont(hintFont);
    hint->setStyleSheet(
        QStringLiteral("background: transparent; color: %1;").arg(Ui::cssColor(Ui::rgb(223, 236, 253, 0.6))));
    hint->setGeometry(24, 46, 480 - 48, 18);
    Ui::makeImageButton(m_closeButton, QStringLiteral("btn_realName_alertWindow_close"),
                        QStringLiteral("btn_realName_alertWindow_close_hover"), QSize(20, 20));
    m_closeButton->setToolTip(tr("关闭"));
    m_closeButton->setGeometry(480 - 16 - 24, 16, 24, 24);
    m_deviceTableView->setGeometry(24, 76, 480 - 48, 250 - 76 - 9); // bottom margin 9
    // A list to read and act on from its rows' buttons: no selection, no focus of its own; Tab goes
    // from row button to row button and on to the close button (the table's own Tab would move
    // its current cell and keep the focus on the first button).
    m_deviceTableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_deviceTableView->setFocusPolicy(Qt::NoFocus);
    m_deviceTableView->setTabKeyNavigation(false);
    m_deviceTableView->setShowGrid(false);
    m_deviceTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Ui::chooseRowsByLeftClick(m_deviceTableView);
    // Scrolled by the point, so that at its end the last row stands on the list's bottom edge.
    m_deviceTableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    OverlayScroller::attach(m_deviceTableView);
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
