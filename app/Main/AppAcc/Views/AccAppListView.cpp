// See AccAppListView.h.
#include "AccAppListView.h"

#include "AppContext.h"
#include "Common/UiHelpers.h"
#include "Common/WJToastView.h"
#include "Main/GameAcc/Views/ViewStyle.h"
#include "Main/GameAccDetail/InstalledApps.h"
#include "Main/GameAccDetail/Views/GameImageLoader.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

AccAppListView::AccAppListView(AppContext& app, QWidget* parent) : QWidget(parent), m_app(app)
{
    m_grid = new QGridLayout(this);
    m_grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
}

void AccAppListView::setApps(const QList<SupportAccAppInfo>& apps)
{
    m_apps = apps;
    Ui::dropLater(m_items);
    for (int i = 0; i < apps.size(); ++i) {
        auto* item = new QPushButton(this);
        item->setFlat(true);
        item->setFixedSize(60, 62);
        auto* column = new QVBoxLayout(item);
        column->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(item);
        icon->setFixedSize(42, 42);
        icon->setScaledContents(true);
        GameImageLoader::load(m_app, icon, apps.at(i).app_icon);
        auto* name = ViewStyle::label({}, ViewStyle::hex("#FFFFFF", 0.6), 10, item);
        ViewStyle::setElidedText(name, apps.at(i).app_name);
        name->setToolTip(apps.at(i).app_name);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addWidget(name, 0, Qt::AlignHCenter);
        connect(item, &QPushButton::clicked, this, [this, i]() { openApp(i); });
        m_grid->addWidget(item, i / 4, i % 4);
        m_items.append(item);
    }
}

void AccAppListView::openApp(int index)
{
    if (index < 0 || index >= m_apps.size()) {
        return;
    }
    if (!InstalledApps::openApp(m_apps.at(index).app_package_name)) {
        WJToastView::show(QStringLiteral("识别到该应用未安装，请前往下载应用后加速"));
    }
    m_app.reports.reportActionEvent(QStringLiteral("open_app_click"));
}

AccAppMoreListView::AccAppMoreListView(AppContext& app, QWidget* parent) : SlideInPanel(parent)
{
    QWidget* content = addContentBox(360);
    auto* column = new QVBoxLayout(content);
    auto* close = new QPushButton(QStringLiteral("×"), content);
    connect(close, &QPushButton::clicked, this, &AccAppMoreListView::dismiss);
    column->addWidget(close, 0, Qt::AlignRight);
    m_appListView = new AccAppListView(app, content);
    column->addWidget(m_appListView, 1);
    hide();
}
