// What the game and application screens share for the app's run: the app's core objects, the
// acceleration manager, the one game detail panel and the game tab that hosts it, and the node of
// the application acceleration. Made once by the window that shows the screens.
#pragma once

#include "AccelerationControl.h"
#include "AppContext.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class GameAccDetailView;

class GameScreens : public QObject {
    Q_OBJECT
public:
    GameScreens(AppContext& app, AccelerationControl& acceleration, QObject* parent = nullptr);
    ~GameScreens() override;

    AppContext& app;
    AccelerationControl& acceleration;

    // The one game detail panel, made on first use.
    GameAccDetailView& detailPanel();
    GameAccDetailView* existingPanel() const;
    // The game tab's view: where the panel slides in.
    QPointer<QWidget> gameTabView;

    // Whether an acceleration counts as running for the screens. For the application pseudo game
    // the status must be on. For a game the status must be on and, besides, the game detail panel
    // must show it as on: a game counts as accelerated only once its panel has reached the on state,
    // so the lists and the panel agree on the title while a start is still being shown. This is the
    // rule as the screens have always had it: once the panel shows another game (and so is not on),
    // a running game acceleration no longer counts, and showing its game again starts it anew.
    bool isAccelerating() const;
    // An application acceleration runs (isAccelerating with the pseudo game 655).
    bool isAppAccelerating() const;
    bool isSignedIn() const { return app.userState.isSignedIn(); }
    // Opens the sign-in window unless one is open.
    void showLogin();

    // The node of the running (or last) application acceleration; none when automatic or never.
    std::optional<AccNodeDetailModel> accingAppNode;

private:
    // The panel lives in its host's view tree while shown there; it goes with that tree, or with
    // this object, whichever ends first (a gone panel is made anew on its next use).
    QPointer<GameAccDetailView> m_panel;
};
