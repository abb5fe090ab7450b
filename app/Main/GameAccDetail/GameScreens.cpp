// See GameScreens.h.
#include "GameScreens.h"

#include "GameAccDetailView.h"
#include "Main/Login/Windows/LoginWindowController.h"

GameScreens::GameScreens(AppContext& givenApp, AccelerationControl& givenAcceleration, QObject* parent)
    : QObject(parent), app(givenApp), acceleration(givenAcceleration)
{
}

GameScreens::~GameScreens()
{
    delete m_panel.data();
}

GameAccDetailView& GameScreens::detailPanel()
{
    if (!m_panel) {
        m_panel = new GameAccDetailView(*this);
    }
    return *m_panel;
}

GameAccDetailView* GameScreens::existingPanel() const
{
    return m_panel.data();
}

bool GameScreens::isAccelerating() const
{
    if (acceleration.status() != EAcceleratorStatus::on) {
        return false;
    }
    if (acceleration.accingGameId() == AppPseudoGameId) {
        return true;
    }
    return m_panel && m_panel->uiStatus() == EAcceleratorUIStatus::on;
}

bool GameScreens::isAppAccelerating() const
{
    return isAccelerating() && acceleration.accingGameId() == AppPseudoGameId;
}

void GameScreens::showLogin()
{
    LoginWindowController::showLogin(app);
}
