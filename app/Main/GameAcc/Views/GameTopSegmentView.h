// The bar above the catalogue: its categories in answer order and, when there are platforms, one
// item "平台" at the end that opens a list of the platforms. Whatever the user picks, the bar tells
// its owner the chosen segment. Item texts longer than 6 characters are cut with "...".
#pragma once

#include "Storage/CatalogueModels.h"

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class KVAllGameSegmentPlatformViewController;

class GameTopSegmentView : public QWidget {
    Q_OBJECT
public:
    explicit GameTopSegmentView(QWidget* parent = nullptr);
    void setSegments(const QList<KVAllFGameSegmentModel>& categories, const QList<KVAllFGameSegmentModel>& platforms);
    static QString itemText(const QString& tagName);

    std::function<void(const KVAllFGameSegmentModel&)> selectedSegmentBlock;
    // Loads a platform's icon (from its address) into the label; set by the owner.
    std::function<void(QLabel* target, const QString& url)> loadIcon;

    const QList<KVAllFGameSegmentModel>& showSegmentArray() const { return m_showSegmentArray; }
    QList<QPushButton*> items() const { return m_items; }
    // A click on the bar's item, and the choice of a platform in the platform list.
    void clickItem(int index);
    void choosePlatform(int index);
    bool platformListShown() const;
    QWidget* platformList() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateSelection(const KVAllFGameSegmentModel& segment);
    void reload();
    void showPlatformPopover(QWidget* anchor);
    void centreItem(int index);

    QList<KVAllFGameSegmentModel> m_normalSegmentArray;
    QList<KVAllFGameSegmentModel> m_platformSegmentArray;
    QList<KVAllFGameSegmentModel> m_showSegmentArray;
    QScrollArea* m_scrollView;
    QHBoxLayout* m_row;
    QList<QPushButton*> m_items;
    KVAllGameSegmentPlatformViewController* m_popoverContentVC;
};
