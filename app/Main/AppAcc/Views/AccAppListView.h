// The applications the service accelerates, as a grid of icons and names (at most 8 on the screen,
// all of them in the side panel). A click opens the installed application, or says it is missing.
#pragma once

#include "Storage/CatalogueModels.h"

#include "SlideInPanel.h"

#include <QWidget>

class AppContext;
class QGridLayout;

class AccAppListView : public QWidget {
    Q_OBJECT
public:
    explicit AccAppListView(AppContext& app, QWidget* parent = nullptr);
    void setApps(const QList<SupportAccAppInfo>& apps);
    const QList<SupportAccAppInfo>& apps() const { return m_apps; }
    void openApp(int index);

private:
    AppContext& m_app;
    QList<SupportAccAppInfo> m_apps;
    QGridLayout* m_grid;
    QList<QWidget*> m_items;
};

// The side panel with every supported application; slides in over the window's content.
class AccAppMoreListView : public SlideInPanel {
    Q_OBJECT
public:
    explicit AccAppMoreListView(AppContext& app, QWidget* parent = nullptr);
    AccAppListView* appListView() const { return m_appListView; }

private:
    AccAppListView* m_appListView;
};
