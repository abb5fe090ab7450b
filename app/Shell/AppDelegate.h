// The app's start-up and its life with the desktop. At launch: the region check of the node
// service, the tray icon and the main window at once; once the check allows use, the privacy
// agreement (first launch only), the update check, then the rest (client configuration, server
// clock, launch advert, the stored sign-in's re-check, the key handler). A refusal shows its alert
// and quits. The tray icon and a second launch bring the main window back; every quit goes
// through the one quit path.
#pragma once

#include "Network/ApiTypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class AccelerationControl;
class AppContext;
class GlobalShortcutHandler;
class MainScreens;
class MainViewController;
class ProcessManagerAcceleration;
class QuitController;
class StatusItem;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `acceleration` and `screens` are kept by the caller; when absent the context's own manager
    // and the main window's own acceleration screens serve.
    explicit AppDelegate(AppContext& context, AccelerationControl* acceleration = nullptr,
                         MainScreens* screens = nullptr, QObject* parent = nullptr);
    ~AppDelegate() override;

    void startUp();
    // The start-up check's answer: refused only when it succeeded with a "status" other than 0.
    static bool readStartCheckAnswer(const ApiResponse& answer);
    void handleStartCheck(bool refused);
    // The tray icon's click: the app and its main window come forward.
    void openAction();
    // A second launch: the main window comes back.
    void reopen();
    // The quit path's end: the tray icon goes, then the app.
    void applicationWillTerminate();

    MainViewController* mainWindow() const { return m_mainWindow.get(); }
    QuitController& quitController() const { return *m_quit; }
    StatusItem* statusItem() const { return m_statusItem.get(); }
    bool startUpFinished() const { return m_startUpFinished; }

signals:
    // The last step of the start-up ran (the key handler is installed).
    void startUpDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectAccountFeedback();
    void setupStatusItem();
    void runVersionCheck();
    void fetchServerTime();

    AppContext& m_ctx;
    std::unique_ptr<ProcessManagerAcceleration> m_ownAcceleration;
    AccelerationControl* m_acceleration;
    MainScreens* m_screens;
    std::unique_ptr<QuitController> m_quit;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<MainViewController> m_mainWindow;
    QPointer<GlobalShortcutHandler> m_shortcuts;
    bool m_startUpFinished = false;
    bool m_keyringNoticeShown = false;
    // The main window's place, size and state when it was last closed to the tray.
    QByteArray m_closedGeometry;
    std::optional<Qt::WindowStates> m_closedState;
    QList<QPointer<QWidget>> m_hiddenWithMain; // its windows hidden with it
};
