// What the game and application screens share for the app's run: the app's core objects (with the
// acceleration manager and the two start pipelines), the one game detail panel and the game tab
// that hosts it, and the entry into a game's acceleration. It is the widgets' side of that entry
// (AccGameEntryUi): the sign-in window, toasts, the switch question, the zone and node window and
// the detail panel; and it shows the alerts the start pipelines and the helper check ask for (the
// real-name alert, the disabled helper's alert with its command on the clipboard). Made once by the
// window that shows the screens.
#pragma once

#include "Acceleration/AccGameUtil.h"
#include "AppContext.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class GameAccDetailView;

class GameScreens : public QObject, public AccGameEntryUi {
    Q_OBJECT
public:
    explicit GameScreens(AppContext& app, QObject* parent = nullptr);
    ~GameScreens() override;

    AppContext& app;
    AcceleratorProcessManager& acceleration;

    // The one game detail panel, made on first use.
    GameAccDetailView& detailPanel();
    GameAccDetailView* existingPanel() const;
    // The game tab's view: where the panel slides in.
    QPointer<QWidget> gameTabView;

    // The way into a game's acceleration from a list, a tile or the panel (AccGameUtil).
    void accGame(const KVGameInfo& game, bool fromList, const std::optional<GameZoneInfo>& zone = std::nullopt,
                 const std::optional<KVNodeInfoModel>& node = std::nullopt);

    // Whether an acceleration counts as running for the screens (AcceleratorProcessManager's rule).
    bool isAccelerating() const { return acceleration.isAccelerating(); }
    // An application acceleration runs.
    bool isAppAccelerating() const { return isAccelerating() && acceleration.accingGameId() == kAppAccGameId; }
    bool isSignedIn() const { return app.userState.isSignedIn(); }
    // The node the application acceleration was started on, from the start until the helper reports
    // it off (every stop and every failed start clear it); none before the first start.
    const std::optional<AccNodeDetailModel>& accingAppNode() const { return app.appAcc.currentAppAccNode(); }

    // AccGameEntryUi
    void showLogin() override;
    void showToast(const QString& text) override;
    void askSwitch(const QString& content, std::function<void()> confirmed) override;
    void chooseZoneAndNode(const KVGameInfo& game, bool fromList, ZoneAndNode chosen) override;
    void showDetailPanel(const KVGameInfo& game, const std::optional<GameZoneInfo>& zone,
                         const std::optional<KVNodeInfoModel>& node, bool start) override;

    // "重要提示": a start needs the real-name verification; its button opens the real-name window.
    void showRealNameAlert();
    // The helper's units are disabled: the command that enables them goes to the clipboard and an
    // alert tells to run it.
    void showHelperDisabled(const QString& command);

private:
    AccGameUtil m_entry;
    // The panel lives in its host's view tree while shown there; it goes with that tree, or with
    // this object, whichever ends first (a gone panel is made anew on its next use).
    QPointer<GameAccDetailView> m_panel;
};
