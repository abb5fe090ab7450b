// Every window the app opens belongs to the main window: shown while the main window is up, it
// gets the main window as its transient parent (the window manager keeps it over the main window,
// minimises and raises it with it), and one that placed itself nowhere opens centred over the
// main window, on its screen. Menus, pop-ups and tool tips are left to Qt.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace Ui {

// Makes `mainWindow` the owner of every other top-level window shown from now on (one main window
// at a time: a later call replaces it).
void ownWindowsBy(QWidget* mainWindow);
// The main window set last (null when it is gone).
QWidget* owningWindow();
// The app's windows now shown whose transient parent is the main window.
QList<QWidget*> ownedWindows();
// Gives `window` to the main window now (done by itself when a window is shown).
void adoptWindow(QWidget* window);

} // namespace Ui
