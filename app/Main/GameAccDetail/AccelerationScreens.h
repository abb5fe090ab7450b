// The acceleration screens of the main window: the application screen, the game tab and, over it,
// the game detail panel, all sharing one GameScreens made with the first screen.
#pragma once

#include "Main/Home/MainScreens.h"

#include <memory>

class GameScreens;

class AccelerationScreens : public MainScreens {
public:
    AccelerationScreens();
    ~AccelerationScreens() override;

    QWidget* makeAppAccScreen(AppContext& context) override;
    QWidget* makeGameAccScreen(AppContext& context) override;
    bool isGameStartUnderWay() const override;
    void dismissGameDetail() override;

    // Null until a screen was made.
    GameScreens* screens() const { return m_screens.get(); }

private:
    GameScreens& screensFor(AppContext& context);

    std::unique_ptr<GameScreens> m_screens;
};
