// The screens the main window shows beside its own (the application and game acceleration screens)
// and what it needs of the game detail panel: the owners of those screens implement this; until
// they are joined, placeholder screens stand in.
#pragma once

#include <QWidget>

class AppContext;

class MainScreens {
public:
    virtual ~MainScreens() = default;
    // Each is made once, when first shown, and kept for the window's life.
    virtual QWidget* makeAppAccScreen(AppContext& context) = 0;
    virtual QWidget* makeGameAccScreen(AppContext& context) = 0;
    // A game start is fetching its details or connecting: the sidebar refuses to switch screens.
    virtual bool isGameStartUnderWay() const = 0;
    // Slides the game detail panel out when it is up.
    virtual void dismissGameDetail() = 0;
};

// Plain screens with their title, for a build without the acceleration screens.
class PlaceholderScreens : public MainScreens {
public:
    QWidget* makeAppAccScreen(AppContext& context) override;
    QWidget* makeGameAccScreen(AppContext& context) override;
    bool isGameStartUnderWay() const override { return false; }
    void dismissGameDetail() override {}
};
