// The rows of the server table of the zone and node window: one KVServerItemCell per zone of the
// game, holding the KVSecondServerItemCell rows of its second-level zones while it is unfolded.
// Picking another second-level zone stores its index in the zone and tells the window.
#pragma once

#include "Common/ElidedLabel.h"
#include "Common/HoverCell.h"
#include "Storage/GameModels.h"

#include <QLabel>
#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

class KVSecondServerItemCell : public HoverCell {
    Q_OBJECT
public:
    explicit KVSecondServerItemCell(QWidget* parent = nullptr);
    void configure(const GameZoneInfo& server, bool isLast);
    void updateStyle() override;

    bool selectStatus = false;
    ElidedLabel* serverLabel() const { return m_serverLabel; }
    QWidget* hotIcon() const { return m_hotIcon; }
    bool hoverShown() const;
    int hoverRadius() const { return m_radius; }
    QWidget* hoverView() const { return m_hoverView; }

protected:
    // The highlight follows the row's size, which the list gives it after it was configured.
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_hoverView;
    ElidedLabel* m_serverLabel;
    QWidget* m_hotIcon;
    int m_radius = 0;
};

class KVServerItemCell : public HoverCell {
    Q_OBJECT
public:
    explicit KVServerItemCell(QWidget* parent = nullptr);
    // The zone is kept by reference: its selectSecondIndex changes when a second-level row is picked.
    void configure(GameZoneInfo* server);
    void updateStyle() override;
    // The row's height as the window gives it: 40, plus 30 per second-level zone while unfolded.
    static int rowHeight(const GameZoneInfo& server);

    bool selectStatus = false;
    std::function<void()> updateSelectedCallback;
    ElidedLabel* serverLabel() const { return m_serverLabel; }
    QWidget* unfolderIcon() const { return m_unfolderIcon; }
    QWidget* hotIcon() const { return m_hotIcon; }
    QList<KVSecondServerItemCell*> secondRows() const { return m_secondRows; }
    QWidget* hoverView() const { return m_hoverView; }
    // Picks the second-level row (as a click on it does).
    void selectSecond(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    GameZoneInfo* m_server = nullptr;
    QWidget* m_hoverView;
    ElidedLabel* m_serverLabel;
    QWidget* m_hotIcon;
    QLabel* m_unfolderIcon;
    QVBoxLayout* m_secondLayout;
    QList<KVSecondServerItemCell*> m_secondRows;
};
