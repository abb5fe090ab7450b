// The app's start-up: the store and managers (the context), the main window, the update check, and
// the network tasks of a launch once the update check has answered.
#pragma once

#include <QObject>
#include <memory>

class AppContext;
class MainViewController;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppContext& context, QObject* parent = nullptr);
    ~AppDelegate() override;

    void startUp();
    void startNetworkTasks();
    MainViewController* mainWindow() const { return m_mainWindow.get(); }

private:
    void connectAccountFeedback();

    AppContext& m_ctx;
    std::unique_ptr<MainViewController> m_mainWindow;
};
