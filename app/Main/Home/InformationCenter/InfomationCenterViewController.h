// The information centre's content: the service's messages on the left, the selected message's
// page on the right. Messages come from the web API each time the window is shown; opening one
// marks it read in the local store and announces "kInformationReadStateChangeNotification".
#pragma once

#include "Common/AnswerGate.h"
#include "Common/LoadFailViews.h"
#include "InfomationCenterModel.h"
#include "Network/ApiTypes.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class AppContext;
class BaseWebViewController;
class CVHoverButton;
class QListWidget;

class InfomationCenterViewController : public QWidget {
    Q_OBJECT
public:
    enum class DisplayState { loading, list, empty, error };

    explicit InfomationCenterViewController(AppContext& context, QWidget* parent = nullptr);
    ~InfomationCenterViewController() override;

    // Refresh: first row selected, loading shown, the notices asked for again.
    void requestNotices();
    void handleNoticesAnswer(const ApiResponse& answer);
    // The table's selection changed (-1: nothing selected).
    void applySelection(int row);

    DisplayState displayState() const { return m_state; }
    QList<InfomationCenterModel> infomationDataArray() const { return m_infomationDataArray; }
    std::optional<int> selectedItemIndex() const { return m_selectedItemIndex; }
    QListWidget* infoListTableView() const { return m_infoListTableView; }
    BaseWebViewController* infoContentWebViewController();
    CommonNetErrorView* netErrorView() const { return m_netErrorView; }
    QWidget* leftNoDataView() const { return m_leftNoDataView; }
    QWidget* rightNoDataView() const { return m_rightNoDataView; }
    CVHoverButton* closeButton() const { return m_closeButton; }
    // The page address of a message.
    QString pageAddress(const QString& messageId) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AnswerGate m_noticesGate; // the notices list: only the latest question's answer is shown
    void setupUI();
    void reloadData();
    void setDisplayState(DisplayState state);
    QWidget* messageCell(int row);

    AppContext& m_ctx;
    QList<InfomationCenterModel> m_infomationDataArray;
    std::optional<int> m_selectedItemIndex;
    DisplayState m_state = DisplayState::loading;
    CVHoverButton* m_closeButton;
    QListWidget* m_infoListTableView;
    QWidget* m_leftNoDataView;
    QWidget* m_rightNoDataView;
    QPointer<CommonNetErrorView> m_netErrorView;
    BaseWebViewController* m_webVC = nullptr;
};
