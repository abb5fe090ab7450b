// See AccelerationScreens.h.
#include "AccelerationScreens.h"

#include "GameAccDetailView.h"
#include "GameScreens.h"
#include "Main/AppAcc/ViewControllers/AppNewAccViewController.h"
#include "Main/GameAcc/ViewControllers/GameAccViewController.h"

// Makes the application and game screens and answers for the detail panel laid over them.
// Whichever screen is made first creates the shared GameScreens from its context; the next one
// gets the same object, and its context is not used for it. Queries before that find nothing and
// create nothing.
AccelerationScreens::AccelerationScreens() = default;
// Defined here because the unique_ptr can only delete a complete GameScreens.
AccelerationScreens::~AccelerationScreens() = default;

GameScreens& AccelerationScreens::screensFor(AppContext& context)
{
    if (!m_screens) {
        m_screens = std::make_unique<GameScreens>(context);
    }
    return *m_screens;
}

QWidget* AccelerationScreens::makeAppAccScreen(AppContext& context)
{
    auto* screen = new AppNewAccViewController(screensFor(context));
    screen->setObjectName(QStringLiteral("AppNewAccViewController"));
    return screen;
}

QWidget* AccelerationScreens::makeGameAccScreen(AppContext& context)
{
    auto* screen = new GameAccViewController(screensFor(context));
    screen->setObjectName(QStringLiteral("GameAccViewController"));
    return screen;
}

bool AccelerationScreens::isGameStartUnderWay() const
{
    if (!m_screens) {
        return false;
    }
    // Both waiting states count as a start.
    const EAcceleratorUIStatus status = m_screens->app.gameAcc.uiStatus();
    return status == EAcceleratorUIStatus::getAccInfo || status == EAcceleratorUIStatus::connecting;
}

void AccelerationScreens::dismissGameDetail()
{
    if (m_screens) {
        // A hidden panel is skipped, since dismiss() would post its notification again.
        if (GameAccDetailView* panel = m_screens->existingPanel(); panel && panel->isVisible()) {
            panel->dismiss();
        }
    }
}
