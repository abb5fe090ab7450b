// The applications the service accelerates, as a grid of icons and names (at most 8 on the screen,
// all of them in the side panel). The items flow into rows as wide as the list: as many items as fit
// with at least the least gap between them, each full row spread over the whole width, and the
// rows below lined up under the first. A click opens the installed application, or says it is
// missing.
#pragma once

#include "Storage/CatalogueModels.h"

#include "SlideInPanel.h"

#include <QMargins>
#include <QSize>
#include <QWidget>

class AppContext;
class AppListItemView;
class QScrollArea;

class AccAppListView : public QWidget {
    Q_OBJECT
public:
    // How the owner lays the items out: each item's size, the least gap between items in a row, the
    // gap between rows, and the margins around them.
    struct ItemLayout {
        QSize itemSize;
        int interItemSpacing = 0;
        int lineSpacing = 0;
        QMargins insets;
    };
    // The icon's side in the side panel's items.
    static constexpr int FastLaunchIconSide = 48;

    explicit AccAppListView(AppContext& app, QWidget* parent = nullptr);
    void setItemLayout(const ItemLayout& layout);
    void setApps(const QList<SupportAccAppInfo>& apps);
    const QList<SupportAccAppInfo>& apps() const { return m_apps; }
    void openApp(int index);

    // The larger icons of the side panel; read when the items are filled.
    bool isFastLanuch = false;
    const QList<AppListItemView*>& itemViews() const { return m_items; }
    // Scrolls the items vertically, with the thin scroller, when they are taller than the list.
    QScrollArea* scrollView() const { return m_scrollView; }
    // The items in a row at the list's present width.
    int columns() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeItems();

    AppContext& m_app;
    QList<SupportAccAppInfo> m_apps;
    QScrollArea* m_scrollView;
    QWidget* m_content;
    ItemLayout m_layout;
    QList<AppListItemView*> m_items;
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
