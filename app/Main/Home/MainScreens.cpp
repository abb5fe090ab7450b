// See MainScreens.h.
#include "MainScreens.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QWidget* titledScreen(const QString& name, const QString& title)
{
    auto* screen = new QWidget();
    screen->setObjectName(name);
    auto* label = new QLabel(title, screen);
    label->setStyleSheet(QStringLiteral("color: rgba(223,236,253,0.6); font-size: 16px;"));
    auto* layout = new QVBoxLayout(screen);
    layout->addWidget(label, 0, Qt::AlignCenter);
    return screen;
}

} // namespace

QWidget* PlaceholderScreens::makeAppAccScreen(AppContext&)
{
    return titledScreen(QStringLiteral("AppNewAccViewController"), QStringLiteral("影音加速"));
}

QWidget* PlaceholderScreens::makeGameAccScreen(AppContext&)
{
    return titledScreen(QStringLiteral("GameAccViewController"), QStringLiteral("游戏加速"));
}
