// See AccAppListView.h.
#include "AccAppListView.h"

#include "AppContext.h"
#include "AppListItemView.h"
#include "Common/HoverStyleButton.h"
#include "Common/OverlayScroller.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"
#include "Network/CommonTool.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

AccAppListView::AccAppListView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new QScrollArea(this);
    m_scrollView->setFrameShape(QFrame::NoFrame);
    m_scrollView->setWidgetResizable(true);
    OverlayScroller::attach(m_scrollView);
    m_scrollView->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    m_grid = new QGridLayout(content);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_scrollView->setWidget(content);
    // Clear, so that the owner's background shows through (setWidget fills it).
    content->setAutoFillBackground(false);
    frame->addWidget(m_scrollView);
    setItemLayout({QSize(60, 62), 0, 0, {}});
}

void AccAppListView::setItemLayout(const ItemLayout& layout)
{
    m_layout = layout;
    m_grid->setHorizontalSpacing(layout.interItemSpacing);
    m_grid->setVerticalSpacing(layout.lineSpacing);
    m_grid->setContentsMargins(layout.insets);
}

void AccAppListView::setApps(const QList<SupportAccAppInfo>& apps)
{
    m_apps = apps;
    Ui::dropLater(m_items);
    QPointer<AccAppListView> list(this);
    for (int i = 0; i < apps.size(); ++i) {
        auto* item = new AppListItemView(m_scrollView->widget());
        item->setFixedSize(m_layout.itemSize);
        if (isFastLanuch) {
            item->setIconSide(FastLaunchIconSide);
        }
        GameImageLoader::load(m_app, item->appImageView(), apps.at(i).app_icon);
        item->setName(apps.at(i).app_name);
        item->clickBlock = [list, i]() {
            if (list) {
                list->openApp(i);
            }
        };
        m_grid->addWidget(item, i / Columns, i % Columns);
        m_items.append(item);
    }
}

void AccAppListView::openApp(int index)
{
    if (index < 0 || index >= m_apps.size()) {
        return;
    }
    if (!CommonTool::openApp(m_apps.at(index).app_package_name)) {
        WJToastView::show(QStringLiteral("识别到该应用未安装，请前往下载应用后加速"));
    }
    m_app.reports.reportActionEvent(QStringLiteral("open_app_click"));
}

AccAppMoreListView::AccAppMoreListView(AppContext& app, QWidget* parent) : SlideInPanel(parent)
{
    QWidget* content = addContentBox(360);
    auto* column = new QVBoxLayout(content);
    column->addWidget(addCloseButton(content), 0, Qt::AlignRight);
    m_appListView = new AccAppListView(app, content);
    m_appListView->isFastLanuch = true;
    m_appListView->setItemLayout({QSize(80, 70), 1, 12, QMargins(16, 0, 0, 0)});
    column->addWidget(m_appListView, 1);
    hide();
}
