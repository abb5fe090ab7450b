// The bar above the catalogue: its categories in answer order and, when there are platforms, one
// item "平台" at the end that opens a list of the platforms. Whatever the user picks, the bar tells
// its owner the chosen segment. Item texts longer than 6 characters are cut with "...".
#pragma once

#include "Storage/CatalogueModels.h"

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QPushButton;

class GameTopSegmentView : public QWidget {
    Q_OBJECT
public:
    explicit GameTopSegmentView(QWidget* parent = nullptr);
    void setSegments(const QList<KVAllFGameSegmentModel>& categories, const QList<KVAllFGameSegmentModel>& platforms);
    static QString itemText(const QString& tagName);

    std::function<void(const KVAllFGameSegmentModel&)> selectedSegmentBlock;

    const QList<KVAllFGameSegmentModel>& showSegmentArray() const { return m_showSegmentArray; }
    QList<QPushButton*> items() const { return m_items; }
    // A click on the bar's item, and the choice of a platform in the platform list.
    void clickItem(int index);
    void choosePlatform(int index);
    bool platformListShown() const;
    QWidget* platformList() const { return m_platformPopover; }

private:
    void updateSelection(const KVAllFGameSegmentModel& segment);
    void reload();
    void showPlatformPopover(QWidget* anchor);

    QList<KVAllFGameSegmentModel> m_normalSegmentArray;
    QList<KVAllFGameSegmentModel> m_platformSegmentArray;
    QList<KVAllFGameSegmentModel> m_showSegmentArray;
    QHBoxLayout* m_row;
    QList<QPushButton*> m_items;
    QWidget* m_platformPopover;
    class QScrollArea* m_platformScroll;
};
